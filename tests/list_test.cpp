// Containers: growth, shrink, wrap-around and removal rules.
#include "base/list.h"

#include <gtest/gtest.h>

#include <thread>

// 16 bytes, so that 64 elements come to exactly 1024 bytes in the capacity checks.
struct Elem16 {
    int32_t v[4];
};

// A new list holds no memory. The first 64 elements take 64 * 16 = 1024 bytes, and the 65th adds
// room for 64 more. The final loop checks that growing kept the earlier elements.
TEST(List, GrowsBy64Elements) {
    List<Elem16> l;
    list_create(l);
    EXPECT_EQ(list_capacity_bytes(l), 0);
    for (int i = 0; i < 64; i++)
        list_add(l, Elem16{{i, 0, 0, 0}});
    EXPECT_EQ(list_capacity_bytes(l), 1024);
    list_add(l, Elem16{{64, 0, 0, 0}});
    EXPECT_EQ(list_capacity_bytes(l), 2048);
    ASSERT_EQ(list_size(l), 65);
    for (int i = 0; i < 65; i++)
        EXPECT_EQ(list_get(l, i)->v[0], i);
}

// Clearing gives back most of the memory but not all: 200 elements shrink to 64 slots, so
// refilling a small list needs no new allocation.
TEST(List, ClearKeeps64Slots) {
    List<int> l;
    list_create(l);
    for (int i = 0; i < 200; i++)
        list_add(l, i);
    list_clear(l);
    EXPECT_EQ(list_size(l), 0);
    EXPECT_EQ(list_capacity_bytes(l), 64 * (int)sizeof(int));
}

TEST(HashTable, InsertLookupOverwrite) {
    HashTable<int32_t, int32_t> t;
    ASSERT_EQ(hashtable_create(t, 16), 16u);
    // The hash and comparison must be set before the first insert. Changing them later would leave
    // entries in buckets where lookups no longer search.
    t.hash = hash_int;
    t.equal = int_key_equal;
    for (int i = 0; i < 100; i++)
        hashtable_insert(t, i, i * 10);
    EXPECT_EQ(t.count, 100u);
    EXPECT_EQ(hashtable_bucket_count(t), 128u);  // 16 -> 32 -> 64 -> 128 as count reached each
    for (int i = 0; i < 100; i++)
        ASSERT_EQ(*hashtable_lookup(t, i), i * 10);
    // Inserting an existing key replaces its value in place, so the count stays at 100.
    hashtable_insert(t, 5, -1);
    EXPECT_EQ(*hashtable_lookup(t, 5), -1);
    EXPECT_EQ(t.count, 100u);
    EXPECT_EQ(hashtable_lookup(t, 1000), nullptr);
}

// Emptying a table leaves 8 buckets whatever size it was created with: the one made with 16 drops
// below its starting size. No hash or comparison is set here, so those from hashtable_create are
// used.
TEST(HashTable, RemovingLastEntryShrinksTo8) {
    struct Case {
        uint32_t created;
        int      inserts;
        uint32_t grown;
    } cases[] = {{8, 20, 32}, {16, 3, 16}, {8, 3, 8}};
    for (const Case& c : cases) {
        HashTable<int32_t, int32_t> t;
        hashtable_create(t, c.created);
        for (int i = 0; i < c.inserts; i++)
            hashtable_insert(t, i, i);
        EXPECT_EQ(hashtable_bucket_count(t), c.grown);
        for (int i = 0; i < c.inserts; i++)
            hashtable_remove(t, i);
        EXPECT_EQ(t.count, 0u);
        EXPECT_EQ(hashtable_bucket_count(t), 8u) << "created with " << c.created;
    }
}

TEST(HashTable, HashFunctions) {
    // 5381 * 33 ^ 'a' (97) = 177670 ^ 97 = 177607 ... computed by the definition.
    const char a[] = "a";
    EXPECT_EQ(hash_bytes(a, 1), (5381u * 33u) ^ 97u);
    const int8_t neg = -1;
    // Bytes are sign-extended before the xor, so -1 enters as 0xFFFFFFFF and not 0xFF. Treating
    // them as unsigned would change the hash of any byte above 127.
    EXPECT_EQ(hash_bytes(&neg, 1), (5381u * 33u) ^ 0xFFFFFFFFu);
    int32_t k = 0;
    EXPECT_EQ(hash_int(&k, 4), 0u);
    int32_t k1 = 1, k2 = 1, k3 = 2;
    // Despite its name, int_key_equal follows memcmp: 0 means equal and anything else means
    // different.
    EXPECT_EQ(int_key_equal(&k1, &k2, 4), 0);
    EXPECT_NE(int_key_equal(&k1, &k3, 4), 0);
}

TEST(Channel, GrowsKeepingOrderAndShrinks) {
    Channel<int> c;
    channel_create(c, 16);
    // Move head forward so that the contents wrap before the ring grows.
    for (int i = 0; i < 10; i++)
        channel_put(c, -1);
    int out;
    for (int i = 0; i < 10; i++)
        channel_await(c, &out);
    // The head is now at slot 10, so these 16 values fill slots 10 to 15 and then 0 to 9. The next
    // put has to grow a full, wrapped ring without changing its order.
    for (int i = 0; i < 16; i++)
        channel_put(c, i);
    EXPECT_EQ(channel_capacity(c), 16u);
    channel_put(c, 16);
    EXPECT_EQ(channel_capacity(c), 32u);
    EXPECT_EQ(channel_size(c), 17u);
    int next = 0;
    // Stops at 9, one above the shrink point. The ring halves when a quarter of its 32 slots is in
    // use, which is 8.
    while (channel_size(c) > 9) {
        channel_await(c, &out);
        EXPECT_EQ(out, next++);
    }
    EXPECT_EQ(channel_capacity(c), 32u);
    channel_await(c, &out);  // 8 remain
    EXPECT_EQ(out, next++);
    EXPECT_EQ(channel_capacity(c), 16u);
    while (channel_size(c) > 0) {
        channel_await(c, &out);
        EXPECT_EQ(out, next++);
    }
    EXPECT_EQ(next, 17);
    // Even when empty, the ring does not shrink below the capacity it was created with.
    EXPECT_EQ(channel_capacity(c), 16u);
}

TEST(Channel, WrappedShrinkKeepsOrder) {
    Channel<int> c;
    channel_create(c, 4);
    int out, next = 0, put = 0;
    // Mix puts and takes so that the ring grows, wraps and shrinks many times.
    for (int round = 0; round < 50; round++) {
        for (int i = 0; i < (round % 7) + 3; i++)
            channel_put(c, put++);
        // The size check matters because channel_await on an empty channel would block this single
        // thread forever.
        for (int i = 0; i < (round % 5) + 2 && channel_size(c) > 0; i++) {
            channel_await(c, &out);
            ASSERT_EQ(out, next++);
        }
    }
    // Draining uses the non-blocking take, which returns false once the channel is empty.
    while (channel_try_take(c, &out))
        ASSERT_EQ(out, next++);
    EXPECT_EQ(next, put);
    EXPECT_EQ(channel_capacity(c), 4u);
}

TEST(Channel, AwaitBlocksUntilPut) {
    Channel<int> c;
    channel_create(c, 2);
    int got = 0;
    std::thread taker([&] {
        for (int i = 0; i < 1000; i++) {
            int v;
            channel_await(c, &v);
            got += v;
        }
    });
    for (int i = 0; i < 1000; i++)
        channel_put(c, 1);
    // Only the taker writes got, and join orders those writes before the read below, so a plain
    // int is enough.
    taker.join();
    EXPECT_EQ(got, 1000);
}

// A callback returning true removes its element, and the last one moves into the gap without being
// visited in that pass. Removing A puts C in slot 0, the pass goes on to B, and C is first seen in
// the next pass.
TEST(EntityList, RemovalSwapsInLastAndSkipsIt) {
    EntityList<char> l;
    entitylist_create(l, 2);
    entitylist_add(l, 'A');
    entitylist_add(l, 'B');
    entitylist_add(l, 'C');
    EXPECT_EQ(l.storage.size(), 4u);
    std::string visited;
    entitylist_update(l, [&](char& e) {
        visited += e;
        return e == 'A';
    });
    EXPECT_EQ(visited, "AB");
    ASSERT_EQ(l.count, 2u);
    EXPECT_EQ(l.storage[0], 'C');
    EXPECT_EQ(l.storage[1], 'B');
    visited.clear();
    entitylist_update(l, [&](char& e) {
        visited += e;
        return false;
    });
    EXPECT_EQ(visited, "CB");
}

// The low byte is the sort key and the higher bits are carried along. By whole value 0x109 would
// come first, and as a signed byte 200 would be -56 and come before 1. The order of the two
// entries with key 3 is not checked.
TEST(MinHeap, OrdersByLowestByteOnly) {
    MinHeap h;
    heap_create(h, 2);
    const uint32_t entries[] = {0x100 | 9, 0x200 | 3, 0x300 | 7, 0x400 | 1, 0x500 | 200, 0x600 | 3};
    for (uint32_t e : entries)
        heap_push(h, e);
    std::vector<uint32_t> low;
    while (!heap_empty(h))
        low.push_back(heap_pop(h) & 0xFF);
    EXPECT_EQ(low, (std::vector<uint32_t>{1, 3, 3, 7, 9, 200}));
}
