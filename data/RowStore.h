// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

#include <vector>

// Rows in fixed blocks: appending never moves or copies the rows already stored, so a table of a
// million rows grows without the double-size peak of a reallocating vector.
template <typename Row, qsizetype BlockSize = 8192> class RowStore
{
public:
    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }

    const Row &operator[](qsizetype index) const
    {
        return m_blocks[size_t(index / BlockSize)][size_t(index % BlockSize)];
    }
    Row &operator[](qsizetype index)
    {
        return m_blocks[size_t(index / BlockSize)][size_t(index % BlockSize)];
    }

    Row &append(const Row &row)
    {
        // A block's memory is first written by the rows themselves, not by a fill beforehand.
        if (m_size % BlockSize == 0)
            m_blocks.emplace_back().reserve(size_t(BlockSize));
        ++m_size;
        return m_blocks.back().emplace_back(row);
    }

    void clear()
    {
        m_blocks.clear();
        m_size = 0;
    }

    void swap(RowStore &other) noexcept
    {
        m_blocks.swap(other.m_blocks);
        std::swap(m_size, other.m_size);
    }

private:
    std::vector<std::vector<Row>> m_blocks;
    qsizetype m_size = 0;
};
