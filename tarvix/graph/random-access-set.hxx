// An ordered set kept as one contiguous sorted vector: binary-search lookup,
// positional access, and insertion that shifts the tail.
#pragma once
#ifndef TARVIX_GRAPH_RANDOM_ACCESS_SET_HXX
#define TARVIX_GRAPH_RANDOM_ACCESS_SET_HXX

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "tarvix/graph/detail/assert.hxx"

namespace tarvix {

template<class KEY, class COMPARE = std::less<KEY>, class ALLOCATOR = std::allocator<KEY>>
class RandomAccessSet {
public:
    typedef KEY value_type;
    typedef std::vector<KEY, ALLOCATOR> Vector;
    typedef typename Vector::const_iterator const_iterator;
    typedef const_iterator iterator;
    typedef std::size_t size_type;

    RandomAccessSet(const COMPARE& compare = COMPARE(), const ALLOCATOR& allocator = ALLOCATOR())
        : elements(allocator), compare(compare) {}

    size_type size() const { return elements.size(); }
    bool empty() const { return elements.empty(); }
    const_iterator begin() const { return elements.begin(); }
    const_iterator end() const { return elements.end(); }

    const KEY& operator[](const size_type j) const {
        TARVIX_GRAPH_ASSERT(j < size());
        return elements[j];
    }

    // Room for n elements in all, so that filling the set up to n elements
    // does not reallocate.
    void reserve(const size_type n) { elements.reserve(n); }

    // An element that is already present is not inserted again; the returned
    // flag tells whether the set grew. An element greater than all others is
    // appended without a search, so a set filled in ascending order is built
    // in linear time.
    std::pair<const_iterator, bool> insert(const KEY& key) {
        if (elements.empty() || compare(elements.back(), key)) {
            elements.push_back(key);
            return std::make_pair(const_iterator(elements.end() - 1), true);
        }
        typename Vector::iterator it = std::lower_bound(elements.begin(), elements.end(), key, compare);
        if (it != elements.end() && !compare(key, *it)) {
            return std::make_pair(const_iterator(it), false);
        }
        it = elements.insert(it, key);
        return std::make_pair(const_iterator(it), true);
    }

private:
    Vector elements;  // strictly ascending under compare
    COMPARE compare;
};

} // namespace tarvix

#endif
