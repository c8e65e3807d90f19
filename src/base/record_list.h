// The list of open records (channels or conns) with its lock: newest first, one heap entry per
// record. The list only links; making and freeing the records is its owner's job.
//
// Once the list is long, an index over the entries by record address finds a record without a
// walk, so that closing tens of thousands of conns in any order costs no more than opening them.
// The index grows a little at each push (base/chained_index.h), so that no push pays for
// rehashing the whole list. It is a short cut only: while it cannot be had (or grown) lookups
// walk the list (or longer chains), so no operation fails for want of it. It is freed when the
// list empties.
#pragma once

#include "base/chained_index.h"
#include "base/hooks.h"
#include "heap/memory.h"

#include <cstdint>

namespace zanvo {

template <typename Record> class record_list {
  public:
    struct entry {
        Record *record;
        entry *next;        // the next older record's
        entry *prev;        // the next newer record's; null at the head
        entry *same_bucket; // the next entry of the same index bucket
    };

    // Makes the empty list and its lock; false when the lock cannot be made.
    bool create() {
        head_ = nullptr;
        count_ = 0;
        made_ = make_lock(&lock_);
        return made_;
    }
    bool made() const { return made_; }
    lock_handle lock() const { return lock_; }
    Record *first() const { return head_ ? head_->record : nullptr; }

    // The callers below hold the lock.

    // Puts the record at the front; false when its entry cannot be had.
    bool push_front(Record *record) {
        entry *added = make_entry();
        if (!added)
            return false;
        link_front(added, record);
        return true;
    }

    // The two halves of push_front, for a caller that must not fail once it has begun: the entry
    // is made first (no lock needed; null when out of memory) and linked later, which cannot fail.
    static entry *make_entry() { return mem_new<entry>(); }
    void link_front(entry *added, Record *record) {
        ++count_;
        make_index(); // over the entries linked before this one
        *added = entry{record, head_, nullptr, nullptr};
        if (head_)
            head_->prev = added;
        head_ = added;
        if (index_.started())
            index_.insert(added);
    }

    // Takes the record's entry out; false when it is not in the list. The record is only
    // compared, never followed, so any value may be asked about.
    bool unlink(Record *record) {
        entry *found = find(record);
        if (!found)
            return false;
        if (found->prev)
            found->prev->next = found->next;
        else
            head_ = found->next;
        if (found->next)
            found->next->prev = found->prev;
        if (index_.started())
            index_.remove(found);
        mem_free(found);
        if (--count_ == 0)
            index_.release();
        return true;
    }

    bool contains(Record *record) const { return find(record) != nullptr; }

    std::int32_t count() const { return static_cast<std::int32_t>(count_); }

    // Destroys the lock of an emptied list.
    void destroy() {
        index_.release();
        drop_lock(&lock_);
        made_ = false;
    }

  private:
    // Below this many records a walk is as quick as the index.
    static constexpr std::uint32_t index_least = 64;

    // Records are heap blocks: the low bits carry little, the multiply spreads the rest.
    struct record_hash {
        std::uint32_t operator()(const entry &e) const { return of(e.record); }
        static std::uint32_t of(const Record *record) {
            auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(record));
            return static_cast<std::uint32_t>(((bits >> 4) * 0x9E3779B97F4A7C15u) >> 32);
        }
    };

    entry *find(const Record *record) const {
        if (index_.started()) {
            for (entry *e = index_.chain(record_hash::of(record)); e; e = e->same_bucket) {
                if (e->record == record)
                    return e;
            }
            return nullptr;
        }
        for (entry *e = head_; e; e = e->next) {
            if (e->record == record)
                return e;
        }
        return nullptr;
    }

    // Makes the index once the list is long, over the entries it has; without memory the walk
    // stays in use and a later push tries again.
    void make_index() {
        if (count_ < index_least || index_.started() || !index_.start(index_least * 2))
            return;
        for (entry *e = head_; e; e = e->next)
            index_.insert(e);
    }

    entry *head_ = nullptr;
    chained_index<entry, &entry::same_bucket, record_hash> index_;
    std::uint32_t count_ = 0;
    lock_handle lock_ = nullptr;
    bool made_ = false;
};

} // namespace zanvo
