#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

// The engine's voice list: a vector of records that never move. Each record is its own
// allocation and the list holds pointers to them, so growing or compacting the list under the
// engine mutex moves a few bytes per voice, never the records or their audio, and a pointer to a
// voice stays valid until that voice leaves the list.
// New voices are built outside the lock and linked in with Link; voices that leave come back as
// owned records (RemoveIf) for the caller to free after letting go of the lock.
// Reads and writes by position and the iteration look like a vector's.
// Generation() changes with every change of the list (a record linked, removed, the list swapped,
// cleared or assigned) and with NoteIdentityChanged, which a writer calls after it gave records
// other owners (their layer positions): what is worked out from the list and its owners stays
// valid while the generation holds. Neither counts changes of a record's other fields.
template <typename T>
class StableVector {
public:
    using Owned = std::unique_ptr<T>;
    using value_type = T;
    using size_type = size_t;
    using reference = T&;
    using const_reference = const T&;

    template <bool Const>
    class Iterator {
    public:
        using Slot = std::conditional_t<Const, typename std::vector<Owned>::const_iterator,
                                        typename std::vector<Owned>::iterator>;
        using iterator_category = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = std::conditional_t<Const, const T*, T*>;
        using reference = std::conditional_t<Const, const T&, T&>;

        Iterator() = default;
        explicit Iterator(Slot slot) : slot_(slot) {}
        operator Iterator<true>() const requires(!Const) { return Iterator<true>(slot_); }

        reference operator*() const { return **slot_; }
        pointer operator->() const { return slot_->get(); }
        reference operator[](difference_type n) const { return *slot_[n]; }
        Iterator& operator++() { ++slot_; return *this; }
        Iterator operator++(int) { Iterator old = *this; ++slot_; return old; }
        Iterator& operator--() { --slot_; return *this; }
        Iterator operator--(int) { Iterator old = *this; --slot_; return old; }
        Iterator& operator+=(difference_type n) { slot_ += n; return *this; }
        Iterator& operator-=(difference_type n) { slot_ -= n; return *this; }
        friend Iterator operator+(Iterator it, difference_type n) { return it += n; }
        friend Iterator operator+(difference_type n, Iterator it) { return it += n; }
        friend Iterator operator-(Iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const Iterator& a, const Iterator& b) { return a.slot_ - b.slot_; }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.slot_ == b.slot_; }
        friend auto operator<=>(const Iterator& a, const Iterator& b) { return a.slot_ <=> b.slot_; }

    private:
        Slot slot_{};
    };
    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;

    StableVector() = default;
    StableVector(std::initializer_list<T> items) { *this = items; }
    StableVector(StableVector&&) noexcept = default;
    // The generation is the list object's own: it only ever grows, even when another list's
    // records move in, so an earlier value never comes back.
    StableVector& operator=(StableVector&& other) noexcept
    {
        slots_ = std::move(other.slots_);
        other.slots_.clear();
        ++generation_;
        ++other.generation_;
        return *this;
    }
    // Copies are deep (offline engines and tests copy lists); the live engine never copies one.
    StableVector(const StableVector& other) { *this = other; }
    StableVector& operator=(const StableVector& other)
    {
        if (this == &other) return *this;
        std::vector<Owned> copy;
        copy.reserve(other.slots_.size());
        for (const Owned& v : other.slots_) copy.push_back(std::make_unique<T>(*v));
        slots_.swap(copy);
        ++generation_;
        return *this;
    }
    StableVector& operator=(std::initializer_list<T> items)
    {
        std::vector<Owned> copy;
        copy.reserve(items.size());
        for (const T& v : items) copy.push_back(std::make_unique<T>(v));
        slots_.swap(copy);
        ++generation_;
        return *this;
    }

    uint64_t Generation() const { return generation_; }
    void NoteIdentityChanged() { ++generation_; }

    size_t size() const { return slots_.size(); }
    bool empty() const { return slots_.empty(); }
    size_t capacity() const { return slots_.capacity(); }
    // Room for n pointers: reserving under the lock costs a copy of the pointers, not the voices.
    void reserve(size_t n) { slots_.reserve(n); }
    void shrink_to_fit() { slots_.shrink_to_fit(); }

    T& operator[](size_t i) { return *slots_[i]; }
    const T& operator[](size_t i) const { return *slots_[i]; }
    T& at(size_t i) { return *slots_.at(i); }
    const T& at(size_t i) const { return *slots_.at(i); }
    T& back() { return *slots_.back(); }
    const T& back() const { return *slots_.back(); }

    iterator begin() { return iterator(slots_.begin()); }
    iterator end() { return iterator(slots_.end()); }
    const_iterator begin() const { return const_iterator(slots_.begin()); }
    const_iterator end() const { return const_iterator(slots_.end()); }

    // Appends a record made elsewhere (outside the lock); the list owns it from now on.
    T& Link(Owned item)
    {
        slots_.push_back(std::move(item));
        ++generation_;
        return *slots_.back();
    }
    // Convenience appends: these allocate and copy the record where they run.
    void push_back(const T& item) { Link(std::make_unique<T>(item)); }
    void push_back(T&& item) { Link(std::make_unique<T>(std::move(item))); }
    template <typename... Args>
    T& emplace_back(Args&&... args)
    {
        return Link(std::make_unique<T>(std::forward<Args>(args)...));
    }
    void pop_back()
    {
        slots_.pop_back();
        ++generation_;
    }

    // Takes out the records for which drop(record) is true, keeping the others in order, and
    // hands them back in their old order. drop is asked once per record, front to back.
    template <typename Drop>
    std::vector<Owned> RemoveIf(Drop drop)
    {
        std::vector<Owned> removed;
        size_t kept = 0;
        for (size_t i = 0; i < slots_.size(); i++) {
            if (drop(static_cast<const T&>(*slots_[i]))) {
                removed.push_back(std::move(slots_[i]));
                continue;
            }
            if (kept != i) slots_[kept] = std::move(slots_[i]);
            kept++;
        }
        slots_.resize(kept);
        ++generation_;
        return removed;
    }
    // The records' addresses in list order.
    std::vector<T*> Pointers() const
    {
        std::vector<T*> out;
        out.reserve(slots_.size());
        for (const Owned& v : slots_) out.push_back(v.get());
        return out;
    }

    void clear()
    {
        slots_.clear();
        ++generation_;
    }
    void swap(StableVector& other) noexcept
    {
        slots_.swap(other.slots_);
        ++generation_;
        ++other.generation_;
    }
    void resize(size_t n)
    {
        ++generation_;
        if (n < slots_.size()) {
            slots_.resize(n);
            return;
        }
        slots_.reserve(n);
        while (slots_.size() < n) slots_.push_back(std::make_unique<T>());
    }
    void resize(size_t n, const T& value)
    {
        ++generation_;
        if (n < slots_.size()) {
            slots_.resize(n);
            return;
        }
        slots_.reserve(n);
        while (slots_.size() < n) slots_.push_back(std::make_unique<T>(value));
    }
    void assign(size_t n, const T& value)
    {
        slots_.clear();
        resize(n, value);
    }

private:
    std::vector<Owned> slots_;
    uint64_t generation_ = 0;
};
