// Working lists kept one set per depth of a recursive walk, and the guard
// that enters one depth for its lifetime.  The walks at one depth run one
// after another, so each reuses the set of its depth and the lists are
// allocated a few times instead of once per walk; a set stays where it is
// while deeper walks add theirs, so a walk may hold on to its own.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace nv::tfmt {

template <class Lists>
struct LevelPool {
  std::vector<std::unique_ptr<Lists>> levels;
  size_t depth = 0;  // levels entered
  // The set of the innermost level entered.
  Lists& current() { return *levels[depth - 1]; }
};

// Enters one level of `pool` for its lifetime (made the first time the
// walk goes that deep).
template <class Lists>
struct PoolLevel {
  LevelPool<Lists>& pool;
  explicit PoolLevel(LevelPool<Lists>& p) : pool(p) {
    if (pool.levels.size() <= pool.depth) pool.levels.push_back(std::make_unique<Lists>());
    ++pool.depth;
  }
  ~PoolLevel() { --pool.depth; }
  PoolLevel(const PoolLevel&) = delete;
  PoolLevel& operator=(const PoolLevel&) = delete;
};

}  // namespace nv::tfmt
