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

namespace velmorin {

// The ring of the last centred samples, which may hold its newest samples back as the source
// bytes they came from: the fast path takes runs of bytes straight from the source's span,
// and most of them are never looked at, so they are centred and written only when something
// needs the ring itself (a push, a cursor) or the source is about to refill the buffer they
// lie in (settle() before every nextSample()). Read through at(), the ring is always exact.
class CentredSampleRing {
public:
    explicit CentredSampleRing(int32_t capacity) : ring(capacity), capacity(capacity) {}

    void push(int32_t v)
    {
        settle();
        ring.push(v);
    }

    int32_t at(int32_t k) const
    {
        if (static_cast<size_t>(-static_cast<int64_t>(k)) < heldCount) {
            const int32_t b = heldEnd[k - 1];
            return heldInverted ? 127 - b : b - 127;
        }
        return ring.at(k + static_cast<int32_t>(heldCount));
    }

    // n bytes just taken from the source, newest last, to be centred with the given polarity.
    // They must stay as they are until settle(); a run that follows on from the bytes held
    // already, with the same polarity, is added to them.
    void holdBytes(const uint8_t* p, size_t n, bool inverted)
    {
        if (heldCount != 0 && (p != heldEnd || inverted != heldInverted))
            settle();
        if (heldCount == 0) {
            heldInverted = inverted;
        }
        heldEnd = p + n;
        heldCount += n;
    }

    // Writes the held bytes into the ring as the pushes they stand for.
    void settle()
    {
        if (heldCount != 0)
            writeHeld();
    }

    using Cursor = Ring<int32_t>::Cursor;
    Cursor cursor()
    {
        settle();
        return ring.cursor();
    }
    void resume(const Cursor& c) { ring.resume(c); }

    void reset()
    {
        heldCount = 0;
        heldEnd = nullptr;
        ring.reset();
    }

private:
    void writeHeld()
    {
        auto c = ring.cursor();
        const size_t size = static_cast<size_t>(capacity);
        size_t n = heldCount;
        const uint8_t* p = heldEnd - n;
        if (n > size) {
            // Only the last capacity samples stay; the position moves as if all were pushed.
            c.position = static_cast<int32_t>((static_cast<size_t>(c.position) + (n - size)) % size);
            p += n - size;
            n = size;
        }
        for (; n > 0; --n, ++p)
            c.push(heldInverted ? 127 - static_cast<int32_t>(*p) : static_cast<int32_t>(*p) - 127);
        ring.resume(c);
        heldCount = 0;
        heldEnd = nullptr;
    }

    Ring<int32_t> ring;
    int32_t capacity;
    const uint8_t* heldEnd = nullptr; // one past the newest held byte
    size_t heldCount = 0;
    bool heldInverted = false;
};

} // namespace velmorin
