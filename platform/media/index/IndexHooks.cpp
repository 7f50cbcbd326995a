#include <index/IndexHooks.h>

#include <utility>

namespace BPrivate {

namespace {

IndexHooks sHooks;

}  // namespace

void SetIndexHooks(IndexHooks hooks)
{
    sHooks = std::move(hooks);
}

const IndexHooks& CurrentIndexHooks()
{
    return sHooks;
}

}  // namespace BPrivate
