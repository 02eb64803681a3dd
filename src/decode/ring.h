// A fixed-capacity ring of values; the newest at offset 0.
#pragma once

#include <cstdint>
#include <memory>

namespace velmorin {

template <typename T>
class Ring {
public:
    explicit Ring(int32_t capacity) : capacity(capacity), items(new T[capacity]()) {}

    // The first value pushed into a new ring lands at index 1, the capacity-th at index 0.
    void push(T v)
    {
        if (++position == capacity)
            position = 0;
        items[position] = v;
    }

    // k from -(capacity - 1) to 0: at(0) is the newest value, at(-(capacity - 1)) the
    // oldest, the one the next push overwrites.
    T at(int32_t k) const
    {
        int32_t index = position + k;
        if (index < 0)
            index += capacity;
        return items[index];
    }

    // The ring's position and storage, for a loop that pushes many values: held in locals
    // they stay in registers, where the ring's own position might alias the values stored.
    // The loop hands the position back with resume().
    struct Cursor {
        T* items;
        int32_t position;
        int32_t capacity;
        void push(T v)
        {
            if (++position == capacity)
                position = 0;
            items[position] = v;
        }
    };
    Cursor cursor() { return Cursor{items.get(), position, capacity}; }
    void resume(const Cursor& c) { position = c.position; }

    // Back to position 0 with every entry zero, as at creation.
    void reset()
    {
        position = 0;
        for (int32_t i = 0; i < capacity; ++i)
            items[i] = T();
    }

private:
    const int32_t capacity;
    int32_t position = 0;
    std::unique_ptr<T[]> items;
};

} // namespace velmorin
