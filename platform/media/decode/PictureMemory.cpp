#include <decode/PictureMemory.h>

#include <sys/mman.h>

namespace BPrivate {

namespace {

// Mappings given back that are kept for reuse even while more than the limit is mapped: what the
// decoders hold changes from picture to picture, and a mapping let go over the limit would
// otherwise be unmapped for one and mapped anew, its pages cleared again, for the next.
constexpr size_t kAlwaysKept = 2;

}  // namespace

PictureMemory::~PictureMemory()
{
    for (uint8_t* mapping : fKept)
        munmap(mapping, fSize);
}

uint8_t* PictureMemory::Take(size_t bytes)
{
    std::vector<uint8_t*> smaller;
    {
        std::lock_guard<std::mutex> lock(fLock);
        if (fSize != bytes) {
            smaller.swap(fKept);
            fMapped -= smaller.size() * fSize;
            for (uint8_t* mapping : smaller)
                munmap(mapping, fSize);
            fSize = bytes;
        }
        if (!fKept.empty()) {
            uint8_t* mapping = fKept.back();
            fKept.pop_back();
            fInUse += bytes;
            return mapping;
        }
    }
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return nullptr;
    fMapped += bytes;
    fInUse += bytes;
    return static_cast<uint8_t*>(memory);
}

void PictureMemory::GiveBack(uint8_t* mapping, size_t bytes)
{
    fInUse -= bytes;
    {
        std::lock_guard<std::mutex> lock(fLock);
        if (bytes == fSize && (fMapped <= fLimit || fKept.size() < kAlwaysKept)) {
            fKept.push_back(mapping);
            return;
        }
    }
    munmap(mapping, bytes);
    fMapped -= bytes;
}

}  // namespace BPrivate
