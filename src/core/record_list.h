// The list of open records (channels or conns) with its lock: newest first, one heap entry per
// record. The list only links; making and freeing the records is its owner's job.
#pragma once

#include "core/hooks.h"
#include "core/memory.h"

#include <cstdint>

namespace zanvo {

template <typename Record> class record_list {
  public:
    struct entry {
        Record *record;
        entry *next;
    };

    // Makes the empty list and its lock; false when the lock cannot be made.
    bool create() {
        head_ = nullptr;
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
        *added = entry{record, head_};
        head_ = added;
    }

    // Takes the record's entry out; false when it is not in the list. The record is only
    // compared, never followed, so any value may be asked about.
    bool unlink(Record *record) {
        for (entry **link = &head_; *link; link = &(*link)->next) {
            entry *found = *link;
            if (found->record == record) {
                *link = found->next;
                mem_free(found);
                return true;
            }
        }
        return false;
    }

    bool contains(Record *record) const {
        for (entry *e = head_; e; e = e->next) {
            if (e->record == record)
                return true;
        }
        return false;
    }

    std::int32_t count() const {
        std::int32_t n = 0;
        for (entry *e = head_; e; e = e->next)
            ++n;
        return n;
    }

    // Destroys the lock of an emptied list.
    void destroy() {
        drop_lock(&lock_);
        made_ = false;
    }

  private:
    entry *head_ = nullptr;
    lock_handle lock_ = nullptr;
    bool made_ = false;
};

} // namespace zanvo
