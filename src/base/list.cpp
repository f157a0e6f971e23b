// list: the non-template parts of the containers (see list.h).
#include "base/list.h"

// Hashes and compares raw key bytes for HashTable, and keeps MinHeap's array in heap order by
// sifting entries up on push and down on pop. The hash and equality functions share one signature
// so a table can swap them, and a pair must agree: keys that compare equal must hash alike.
uint32_t hash_bytes(const void* key, int key_size) {
    const int8_t* p = (const int8_t*)key;
    uint32_t h = 5381;
    // Bytes are sign-extended before the XOR, so 0xFF flips all 32 bits rather than the low eight.
    for (int i = 0; i < key_size; i++)
        h = (h * 33) ^ (uint32_t)(int32_t)p[i];
    return h;
}

uint32_t hash_int(const void* key, int key_size) {
    uint32_t x;
    // Four bytes are read whatever key_size says, so the key must be at least that long; memcpy
    // allows any alignment.
    memcpy(&x, key, sizeof(x));
    x ^= x >> 16;
    x *= 73244475u;
    x ^= x >> 16;
    x *= 73244475u;
    x ^= x >> 16;
    return x;
}

// Zero means equal, as with memcmp, because the table tests for 0.
int int_key_equal(const void* a, const void* b, int key_size) {
    int32_t x, y;
    memcpy(&x, a, sizeof(x));
    memcpy(&y, b, sizeof(y));
    return x == y ? 0 : 1;
}

int bytes_key_equal(const void* a, const void* b, int key_size) { return memcmp(a, b, key_size); }

// ---------------------------------------------------------------------------
// MinHeap: ordered by the entry's lowest byte; ties prefer the left child.
// ---------------------------------------------------------------------------
static inline uint32_t heap_key(uint32_t entry) { return entry & 0xFFu; }

void heap_create(MinHeap& heap, uint32_t capacity) {
    heap.entries.clear();
    heap.entries.reserve(capacity ? capacity : 1);
}

void heap_push(MinHeap& heap, uint32_t entry) {
    auto& e = heap.entries;
    if (e.size() == e.capacity())
        e.reserve(e.capacity() ? e.capacity() * 2 : 1);
    e.push_back(entry);
    size_t i = e.size() - 1;
    while (i > 0) {
        size_t parent = (i - 1) / 2;
        // Stopping on equality leaves a new entry below an older one with the same key.
        if (heap_key(e[i]) >= heap_key(e[parent]))
            break;
        std::swap(e[i], e[parent]);
        i = parent;
    }
}

// The heap must not be empty, since the root is read unchecked; test heap_empty first.
uint32_t heap_pop(MinHeap& heap) {
    auto& e = heap.entries;
    uint32_t root = e[0];
    // With one entry this copies it onto itself, and the loop then ends at once.
    e[0] = e.back();
    e.pop_back();
    size_t i = 0, n = e.size();
    for (;;) {
        size_t l = 2 * i + 1, r = l + 1, best = l;
        if (l >= n)
            break;
        if (r < n && heap_key(e[r]) < heap_key(e[l]))
            best = r;
        if (heap_key(e[best]) >= heap_key(e[i]))
            break;
        std::swap(e[i], e[best]);
        i = best;
    }
    return root;
}

bool heap_empty(const MinHeap& heap) { return heap.entries.empty(); }
void heap_clear(MinHeap& heap) { heap.entries.clear(); }
