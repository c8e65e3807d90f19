// A hash index over entries that their owner keeps (in a list, say): chains through a link field
// of the entries, in a table of 2^k buckets that doubles once the entries outnumber its buckets.
//
// The doubling is spread over the insertions that follow it, so that no insertion pays for the
// whole table: the old table stays while its buckets are split, split_step of them at each
// insertion, into the new table (one more bit of the hash sends each entry of old bucket b to new
// bucket b or b + old size). Invariant: an entry whose old bucket is not split yet is in the old
// table, every other entry in the new one; so a lookup reads one chain. The new table's two
// buckets of an old bucket are first written when that bucket is split, so the new table is never
// cleared at once either. Splitting split_step buckets per insertion ends the doubling long before
// the entries can outnumber the new table's buckets.
//
// The index is a short cut only: when a doubling cannot begin for want of memory, the chains just
// grow longer and a later insertion tries again. Nothing is freed but by release.
#pragma once

#include "heap/memory.h"

#include <cstdint>

namespace zanvo {

// Hash: a type whose operator()(const Entry &) gives the entry's 32-bit hash, the same that the
// owner gives lookups for the entry's key. Link: the entry's field that chains it.
template <typename Entry, Entry *Entry::*Link, typename Hash> class chained_index {
  public:
    static constexpr std::uint32_t split_step = 2;
    static constexpr std::uint32_t largest_bucket_count = 1u << 30;

    explicit chained_index(Hash hash = Hash()) : hash_(hash) {}

    // Makes the first table, of bucket_count buckets (a power of two), empty. False when memory
    // is short; the index then stays without a table.
    bool start(std::uint32_t bucket_count) {
        table_ = mem_new_array<Entry *>(bucket_count);
        if (!table_)
            return false;
        bucket_count_ = bucket_count;
        return true;
    }
    bool started() const { return table_ != nullptr; }

    // The first entry of the chain that holds the entries of this hash, if any. Follow the
    // chain through Link. The index must be started.
    Entry *chain(std::uint32_t hash) const { return *bucket(hash); }

    // Adds an entry (not in the index yet) at the head of its chain, after splitting the next
    // buckets of a doubling under way or beginning one that is due. The index must be started.
    void insert(Entry *entry) {
        if (old_)
            split_some();
        else if (count_ >= bucket_count_ && bucket_count_ < largest_bucket_count)
            begin_doubling();
        Entry **head = bucket(hash_(*entry));
        entry->*Link = *head;
        *head = entry;
        ++count_;
    }

    // Takes an entry that is in the index out of its chain.
    void remove(Entry *entry) {
        Entry **at = bucket(hash_(*entry));
        while (*at != entry)
            at = &((*at)->*Link);
        *at = entry->*Link;
        --count_;
    }

    // Frees the tables; the entries are the owner's. The index can be started again.
    void release() {
        mem_free(table_);
        mem_free(old_);
        table_ = old_ = nullptr;
        bucket_count_ = old_count_ = split_ = count_ = 0;
    }

    std::uint32_t count() const { return count_; }
    std::uint32_t bucket_count() const { return bucket_count_; }
    bool doubling() const { return old_ != nullptr; }

  private:
    Entry **bucket(std::uint32_t hash) const {
        if (old_) {
            std::uint32_t in_old = hash & (old_count_ - 1);
            if (in_old >= split_)
                return &old_[in_old];
        }
        return &table_[hash & (bucket_count_ - 1)];
    }

    // The new table is taken uncleared: each pair of its buckets is cleared as its old bucket
    // is split, and no lookup reaches a pair before that.
    void begin_doubling() {
        std::uint32_t size = bucket_count_ * 2;
        if (size > SIZE_MAX / sizeof(Entry *))
            return;
        auto **table = static_cast<Entry **>(mem_alloc(sizeof(Entry *) * size));
        if (!table)
            return;
        old_ = table_;
        old_count_ = bucket_count_;
        split_ = 0;
        table_ = table;
        bucket_count_ = size;
    }

    void split_some() {
        for (std::uint32_t n = 0; n < split_step && split_ < old_count_; ++n, ++split_) {
            table_[split_] = nullptr;
            table_[split_ + old_count_] = nullptr;
            for (Entry *entry = old_[split_]; entry;) {
                Entry *next = entry->*Link;
                Entry *&head = table_[hash_(*entry) & (bucket_count_ - 1)];
                entry->*Link = head;
                head = entry;
                entry = next;
            }
        }
        if (split_ == old_count_) {
            mem_free(old_);
            old_ = nullptr;
            old_count_ = split_ = 0;
        }
    }

    Hash hash_;
    Entry **table_ = nullptr;
    Entry **old_ = nullptr; // while doubling: the table being split
    std::uint32_t bucket_count_ = 0;
    std::uint32_t old_count_ = 0;
    std::uint32_t split_ = 0; // old buckets split so far
    std::uint32_t count_ = 0;
};

} // namespace zanvo
