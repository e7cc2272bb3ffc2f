// The stable sort of the detector build (included by DetectorBuild.h).
#include <algorithm>
#include <new>
#include <utility>

namespace kv6::detect {
namespace sortdetail {

inline constexpr std::size_t kInsertionLimit = 128;

template <class T, class Less>
void insertion(T* a, std::size_t n, Less& less)
{
    for (std::size_t i = 1; i < n; ++i) {
        if (!less(a[i], a[i - 1]))
            continue;
        T x = std::move(a[i]);
        std::size_t j = i;
        do {
            a[j] = std::move(a[j - 1]);
            --j;
        } while (j > 0 && less(x, a[j - 1]));
        a[j] = std::move(x);
    }
}

// Merges [a, a + m) and [a + m, a + n) without a buffer (rotations).
template <class T, class Less>
void mergeInPlace(T* a, std::size_t m, std::size_t n, Less& less)
{
    if (m == 0 || m == n)
        return;
    if (n == 2) {
        if (less(a[1], a[0]))
            std::swap(a[0], a[1]);
        return;
    }
    std::size_t cut1 = 0, cut2 = 0;
    if (m > n - m) {
        cut1 = m / 2;
        cut2 = static_cast<std::size_t>(std::lower_bound(a + m, a + n, a[cut1], less) - a);
    } else {
        cut2 = m + (n - m) / 2;
        cut1 = static_cast<std::size_t>(std::upper_bound(a, a + m, a[cut2], less) - a);
    }
    std::rotate(a + cut1, a + m, a + cut2);
    const std::size_t mid = cut1 + (cut2 - m);
    mergeInPlace(a, cut1, mid, less);
    mergeInPlace(a + mid, cut2 - mid, n - mid, less);
}

template <class T, class Less>
void mergeSort(T* a, std::size_t n, Less& less, T* buf, std::size_t bufSize)
{
    if (n <= kInsertionLimit) {
        insertion(a, n, less);
        return;
    }
    const std::size_t m = n / 2;
    mergeSort(a, m, less, buf, bufSize);
    mergeSort(a + m, n - m, less, buf, bufSize);
    if (!less(a[m], a[m - 1]))
        return;
    if (m > bufSize) {
        mergeInPlace(a, m, n, less);
        return;
    }
    // The left run goes to the buffer and is merged forward into place; on
    // equal keys the left run's item comes first.
    std::move(a, a + m, buf);
    std::size_t i = 0, j = m, k = 0;
    while (i < m && j < n)
        a[k++] = less(a[j], buf[i]) ? std::move(a[j++]) : std::move(buf[i++]);
    while (i < m)
        a[k++] = std::move(buf[i++]);
}

}  // namespace sortdetail

template <class T, class Less>
void stableSortItems(T* items, std::size_t n, Less less, std::vector<T>& buffer)
{
    if (n <= sortdetail::kInsertionLimit) {
        sortdetail::insertion(items, n, less);
        return;
    }
    std::size_t want = n / 2 + 1;
    while (buffer.size() < want && want > 0) {
        try {
            buffer.resize(want);
        } catch (const std::bad_alloc&) {
            want /= 2;
        }
    }
    sortdetail::mergeSort(items, n, less, buffer.data(), std::min(buffer.size(), n));
}

}  // namespace kv6::detect
