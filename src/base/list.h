// list: the shared containers.
//
//   List<T>        growable array, grows by 64 elements; one thread at a time
//   HashTable<K,V> separate chaining with replaceable hash and equality; one thread at a time
//   Channel<T>     FIFO ring between threads; put never blocks, await blocks until an element arrives
//   EntityList<T>  mutex-guarded array for short-lived game objects; removal swaps in the last element
//   MinHeap        binary heap of 32-bit entries ordered by their lowest byte; one thread at a time
//
// Element types are copied with plain assignment and must be default-constructible.
// Allocation failure inside std::vector is not survivable; it ends the program through the
// fatal out-of-memory convention where the container can notice it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

// ===========================================================================
// [SECTION] List
// ===========================================================================
template <typename T> struct List {
    std::vector<T> elements;  // capacity() is the list's capacity in elements
};

template <typename T> void list_create(List<T>& list) {
    list.elements = std::vector<T>();
}

// Bytes of storage reserved, as element size x slots.
template <typename T> int list_capacity_bytes(const List<T>& list) {
    return (int)(list.elements.capacity() * sizeof(T));
}

template <typename T> T* list_add(List<T>& list, const T& element) {
    if (list.elements.size() + 1 > list.elements.capacity())
        list.elements.reserve(list.elements.capacity() + 64);
    list.elements.push_back(element);
    return &list.elements.back();
}

template <typename T> T* list_get(List<T>& list, int index) { return &list.elements[index]; }
template <typename T> const T* list_get(const List<T>& list, int index) { return &list.elements[index]; }
template <typename T> int list_size(const List<T>& list) { return (int)list.elements.size(); }

// Empties the list and sets its storage back to 64 elements.
template <typename T> void list_clear(List<T>& list) {
    std::vector<T> fresh;
    fresh.reserve(64);
    list.elements.swap(fresh);
}

// Removes element index, keeping the order of the others.
template <typename T> void list_remove(List<T>& list, int index) {
    list.elements.erase(list.elements.begin() + index);
}

// ===========================================================================
// [SECTION] HashTable
// ===========================================================================
uint32_t hash_bytes(const void* key, int key_size);
uint32_t hash_int(const void* key, int key_size);
int      int_key_equal(const void* a, const void* b, int key_size);
int      bytes_key_equal(const void* a, const void* b, int key_size);

template <typename K, typename V> struct HashTable {
    struct Node {
        Node* next;
        K     key;
        V     value;
    };
    uint32_t           count = 0;
    std::vector<Node*> buckets;  // size() is the bucket count
    uint32_t (*hash)(const void* key, int key_size) = hash_bytes;
    int (*equal)(const void* a, const void* b, int key_size) = bytes_key_equal;

    HashTable() = default;
    HashTable(const HashTable&) = delete;  // the table owns its nodes
    HashTable& operator=(const HashTable&) = delete;
    ~HashTable() {
        for (Node* head : buckets)
            while (head) {
                Node* next = head->next;
                delete head;
                head = next;
            }
    }
};

template <typename K, typename V> uint32_t hashtable_bucket_count(const HashTable<K, V>& t) {
    return (uint32_t)t.buckets.size();
}

template <typename K, typename V> uint32_t hashtable_create(HashTable<K, V>& t, uint32_t bucket_count) {
    t.count = 0;
    t.buckets.assign(bucket_count, nullptr);
    t.hash = hash_bytes;
    t.equal = bytes_key_equal;
    return bucket_count;
}

template <typename K, typename V> void hashtable_rehash(HashTable<K, V>& t, uint32_t n) {
    uint32_t new_count;
    if (n > 7)
        new_count = n;
    else if (t.buckets.size() <= 8)
        return;
    else
        new_count = 8;
    std::vector<typename HashTable<K, V>::Node*> fresh(new_count, nullptr);
    for (auto* head : t.buckets) {
        while (head) {
            auto* next = head->next;
            uint32_t b = t.hash(&head->key, sizeof(K)) % new_count;
            head->next = fresh[b];
            fresh[b] = head;
            head = next;
        }
    }
    t.buckets.swap(fresh);
}

template <typename K, typename V> void hashtable_insert(HashTable<K, V>& t, const K& key, const V& value) {
    if (t.buckets.empty())
        return;
    if (t.count == t.buckets.size())
        hashtable_rehash(t, (uint32_t)t.buckets.size() * 2);
    uint32_t b = t.hash(&key, sizeof(K)) % (uint32_t)t.buckets.size();
    for (auto* n = t.buckets[b]; n; n = n->next) {
        if (t.equal(&n->key, &key, sizeof(K)) == 0) {
            n->value = value;
            return;
        }
    }
    auto* node = new (std::nothrow) typename HashTable<K, V>::Node{t.buckets[b], key, value};
    if (!node)
        return;
    t.buckets[b] = node;
    t.count++;
}

template <typename K, typename V> V* hashtable_lookup(HashTable<K, V>& t, const K& key) {
    if (t.buckets.empty())
        return nullptr;
    uint32_t b = t.hash(&key, sizeof(K)) % (uint32_t)t.buckets.size();
    for (auto* n = t.buckets[b]; n; n = n->next)
        if (t.equal(&n->key, &key, sizeof(K)) == 0)
            return &n->value;
    return nullptr;
}

template <typename K, typename V> void hashtable_remove(HashTable<K, V>& t, const K& key) {
    if (t.buckets.empty())
        return;
    uint32_t b = t.hash(&key, sizeof(K)) % (uint32_t)t.buckets.size();
    for (auto** link = &t.buckets[b]; *link; link = &(*link)->next) {
        auto* n = *link;
        if (t.equal(&n->key, &key, sizeof(K)) == 0) {
            *link = n->next;
            delete n;
            t.count--;
            if (t.count == 0)
                hashtable_rehash(t, 0);
            return;
        }
    }
}

// Calls fn(key, value) for every entry, in bucket order.
template <typename K, typename V, typename F> void hashtable_for_each(HashTable<K, V>& t, F&& fn) {
    for (auto* n : t.buckets)
        for (; n; n = n->next)
            fn(n->key, n->value);
}

// Removes every entry; the bucket array keeps its size.
template <typename K, typename V> void hashtable_clear(HashTable<K, V>& t) {
    for (auto*& head : t.buckets) {
        while (head) {
            auto* next = head->next;
            delete head;
            head = next;
        }
    }
    t.count = 0;
}

// ===========================================================================
// [SECTION] Channel
// ===========================================================================
template <typename T> struct Channel {
    uint32_t                min_capacity = 0;
    uint32_t                count = 0;
    uint32_t                tail = 0;  // slot the next put writes
    uint32_t                head = 0;  // slot the next take reads
    std::vector<T>          storage;   // size() is the capacity in slots
    std::mutex              mutex;
    std::condition_variable signal;
};

template <typename T> void channel_create(Channel<T>& c, uint32_t capacity) {
    std::lock_guard<std::mutex> lock(c.mutex);
    c.count = c.head = c.tail = 0;
    c.min_capacity = capacity ? capacity : 1;
    c.storage.assign(c.min_capacity, T{});
}

template <typename T> void channel_put(Channel<T>& c, const T& element) {
    std::lock_guard<std::mutex> lock(c.mutex);
    uint32_t capacity = (uint32_t)c.storage.size();
    if (c.count == capacity) {
        uint32_t grown = capacity * 2;
        c.storage.resize(grown);
        // Full ring: head == tail. Move the run from head to the old end up to the new end.
        if (c.head >= c.tail) {
            uint32_t run = capacity - c.head;
            for (uint32_t i = 0; i < run; i++)
                c.storage[grown - 1 - i] = c.storage[capacity - 1 - i];
            c.head += grown - capacity;
        }
        capacity = grown;
    }
    c.storage[c.tail] = element;
    c.count++;
    c.tail = (c.tail + 1) % capacity;
    c.signal.notify_one();
}

template <typename T> static void channel_take_locked(Channel<T>& c, T* out) {
    uint32_t capacity = (uint32_t)c.storage.size();
    *out = c.storage[c.head];
    c.head = (c.head + 1) % capacity;
    c.count--;
    if (capacity / 2 >= c.min_capacity && capacity / 4 >= c.count) {
        uint32_t half = capacity / 2;
        if (c.count > 0 && c.head < c.tail) {
            // One run; move it to the start when it reaches past the new end.
            if (c.tail > half) {
                for (uint32_t i = 0; i < c.count; i++)
                    c.storage[i] = c.storage[c.head + i];
                c.head = 0;
                c.tail = c.count;
            }
        } else if (c.count > 0) {
            // Wrapped: the run from head to the old end moves to end at the new end.
            uint32_t run = capacity - c.head;
            for (uint32_t i = 0; i < run; i++)
                c.storage[half - run + i] = c.storage[c.head + i];
            c.head = half - run;
        } else {
            c.head = c.tail = 0;
        }
        c.storage.resize(half);
        c.storage.shrink_to_fit();
        c.head %= half;
        c.tail %= half;
    }
    c.signal.notify_one();
}

template <typename T> void channel_await(Channel<T>& c, T* out) {
    std::unique_lock<std::mutex> lock(c.mutex);
    c.signal.wait(lock, [&] { return c.count > 0; });
    channel_take_locked(c, out);
}

// Takes an element if one is there; returns false at once otherwise.
template <typename T> bool channel_try_take(Channel<T>& c, T* out) {
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.count == 0)
        return false;
    channel_take_locked(c, out);
    return true;
}

template <typename T> uint32_t channel_size(Channel<T>& c) {
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.count;
}

template <typename T> uint32_t channel_capacity(Channel<T>& c) {
    std::lock_guard<std::mutex> lock(c.mutex);
    return (uint32_t)c.storage.size();
}

// ===========================================================================
// [SECTION] EntityList
// ===========================================================================
template <typename T> struct EntityList {
    std::vector<T> storage;  // size() is the capacity in slots
    uint32_t       count = 0;
    std::mutex     mutex;    // held by users for a whole pass
};

template <typename T> void entitylist_create(EntityList<T>& list, uint32_t capacity) {
    std::lock_guard<std::mutex> lock(list.mutex);
    list.count = 0;
    list.storage.assign(capacity ? capacity : 1, T{});
}

// Adds with the mutex already held.
template <typename T> T* entitylist_add_locked(EntityList<T>& list, const T& element) {
    if (list.count == list.storage.size())
        list.storage.resize(list.storage.empty() ? 1 : list.storage.size() * 2);
    list.storage[list.count] = element;
    return &list.storage[list.count++];
}

template <typename T> void entitylist_add(EntityList<T>& list, const T& element) {
    std::lock_guard<std::mutex> lock(list.mutex);
    entitylist_add_locked(list, element);
}

// Removes slot i with the mutex held: the last element is copied over it.
template <typename T> void entitylist_remove_locked(EntityList<T>& list, uint32_t i) {
    if (i + 1 != list.count)
        list.storage[i] = list.storage[list.count - 1];
    list.count--;
}

// A pass with the mutex held: fn(element) returns true to remove it. The element swapped
// into a removed slot is visited in the next pass, not this one.
template <typename T, typename F> void entitylist_update_locked(EntityList<T>& list, F&& fn) {
    for (uint32_t i = 0; i < list.count; i++)
        if (fn(list.storage[i]))
            entitylist_remove_locked(list, i);
}

template <typename T, typename F> void entitylist_update(EntityList<T>& list, F&& fn) {
    std::lock_guard<std::mutex> lock(list.mutex);
    entitylist_update_locked(list, fn);
}

// A pass that only reads, with the mutex held: fn(const element&) for every element.
template <typename T, typename F> void entitylist_for_each(EntityList<T>& list, F&& fn) {
    std::lock_guard<std::mutex> lock(list.mutex);
    for (uint32_t i = 0; i < list.count; i++)
        fn(static_cast<const T&>(list.storage[i]));
}

template <typename T> uint32_t entitylist_size(EntityList<T>& list) {
    std::lock_guard<std::mutex> lock(list.mutex);
    return list.count;
}

template <typename T> void entitylist_clear(EntityList<T>& list) {
    std::lock_guard<std::mutex> lock(list.mutex);
    list.count = 0;
}

// ===========================================================================
// [SECTION] MinHeap
// ===========================================================================
struct MinHeap {
    std::vector<uint32_t> entries;  // capacity() doubles when full
};

void     heap_create(MinHeap& heap, uint32_t capacity);
void     heap_push(MinHeap& heap, uint32_t entry);
uint32_t heap_pop(MinHeap& heap);
bool     heap_empty(const MinHeap& heap);
void     heap_clear(MinHeap& heap);
