// Private to the media kit: an array that one thread appends to while other threads read it,
// without a lock. Elements never move once appended: they live in leaves of kLeafElements
// (2^LeafBits: an array of few elements takes small leaves), found through a two-level table
// whose entries, once set, never change.
//
// The array publishes nothing itself. Its owner stores, with release, a count of the elements
// that are readable after appending them, and a reader reads only elements below a count it
// loaded with acquire: everything it reads was written before that count was stored, and is
// never written again (an element that is an atomic may be; its owner says how).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace BPrivate {

template <typename T, size_t LeafBits = 10>
class AppendOnlyArray {
public:
    static constexpr size_t kLeafBits = LeafBits;
    static constexpr size_t kMiddleBits = 8;
    static constexpr size_t kLeafElements = size_t(1) << kLeafBits;
    static constexpr size_t kMiddleEntries = size_t(1) << kMiddleBits;
    static constexpr size_t kTopEntries = 128;
    // With leaves of 2^10, 2^25 elements: twelve days of frames at 30 a second (an index of a
    // few hours holds a few hundred thousand).
    static constexpr size_t kCapacity = kTopEntries * kMiddleEntries * kLeafElements;

    AppendOnlyArray() = default;
    ~AppendOnlyArray()
    {
        for (Middle*& middle : fTop) {
            if (middle == nullptr)
                continue;
            for (T*& leaf : middle->leaves)
                delete[] leaf;
            delete middle;
        }
    }
    AppendOnlyArray(const AppendOnlyArray&) = delete;
    AppendOnlyArray& operator=(const AppendOnlyArray&) = delete;

    // The writer's side.

    // Appends a value-initialised element and gives it to the writer to fill in; null when the
    // array is full or memory is short (nothing is appended then).
    T* Append()
    {
        if (fSize >= kCapacity)
            return nullptr;
        Middle*& middle = fTop[fSize >> (kLeafBits + kMiddleBits)];
        if (middle == nullptr) {
            middle = new (std::nothrow) Middle();
            if (middle == nullptr)
                return nullptr;
            fBytes += sizeof(Middle);
        }
        T*& leaf = middle->leaves[(fSize >> kLeafBits) & (kMiddleEntries - 1)];
        if (leaf == nullptr) {
            leaf = new (std::nothrow) T[kLeafElements]();
            if (leaf == nullptr)
                return nullptr;
            fBytes += kLeafElements * sizeof(T);
        }
        return &leaf[fSize++ & (kLeafElements - 1)];
    }
    bool Append(const T& value)
    {
        T* element = Append();
        if (element == nullptr)
            return false;
        *element = value;
        return true;
    }
    // Elements appended, published or not.
    size_t Size() const { return fSize; }
    T& At(size_t i) { return Element(i); }

    // Any thread: element i, below a count published after it was appended.
    const T& operator[](size_t i) const { return Element(i); }
    // Bytes allocated, the tables included; the writer's (or once the writer is done).
    size_t Bytes() const { return sizeof(*this) + fBytes; }

private:
    struct Middle {
        T* leaves[kMiddleEntries] = {};
    };

    T& Element(size_t i) const
    {
        return fTop[i >> (kLeafBits + kMiddleBits)]
            ->leaves[(i >> kLeafBits) & (kMiddleEntries - 1)][i & (kLeafElements - 1)];
    }

    Middle* fTop[kTopEntries] = {};
    size_t fSize = 0;   // the writer's
    size_t fBytes = 0;  // the writer's
};

}  // namespace BPrivate
