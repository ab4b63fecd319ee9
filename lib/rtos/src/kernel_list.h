#pragma once
// Intrusive doubly linked lists of kernel objects. Items carry a 64-bit key: the wake tick for
// the delayed list and timer list, an inverted priority for lists of waiting tasks.
#include <cstdint>

struct KernelList;

struct KernelListItem {
    KernelListItem* next = nullptr;
    KernelListItem* prev = nullptr;
    KernelList* container = nullptr;
    void* owner = nullptr;
    uint64_t key = 0;

    bool linked() const { return container != nullptr; }
};

struct KernelList {
    KernelListItem end;  // sentinel: end.next is the first item
    uint32_t count;

    void init() {
        end.next = &end;
        end.prev = &end;
        end.container = nullptr;
        count = 0;
    }
    bool empty() const { return count == 0; }
    KernelListItem* first() const { return count != 0 ? end.next : nullptr; }
    template <typename T>
    T* first_owner() const {
        return count != 0 ? static_cast<T*>(end.next->owner) : nullptr;
    }

    void push_back(KernelListItem* item) { link_before(&end, item); }

    // Keeps the list sorted by ascending key; equal keys stay in arrival order.
    void insert_ordered(KernelListItem* item) {
        KernelListItem* position = end.next;
        while (position != &end && position->key <= item->key) {
            position = position->next;
        }
        link_before(position, item);
    }

    static void remove(KernelListItem* item) {
        KernelList* list = item->container;
        item->prev->next = item->next;
        item->next->prev = item->prev;
        item->next = nullptr;
        item->prev = nullptr;
        item->container = nullptr;
        list->count--;
    }

    static void remove_if_linked(KernelListItem* item) {
        if (item->linked())
            remove(item);
    }

private:
    void link_before(KernelListItem* position, KernelListItem* item) {
        item->next = position;
        item->prev = position->prev;
        position->prev->next = item;
        position->prev = item;
        item->container = this;
        count++;
    }
};
