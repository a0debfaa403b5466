"""Timing shared by the benchmarks that compare several contenders."""
import timeit


def measure(contenders, v, rounds):
    """Best time per call of each contender on `v`, measured in interleaved
    rounds so that a noisy machine slows all of them alike."""
    numbers = {}
    for name, fn in contenders.items():
        number = 1
        while timeit.timeit(lambda: fn(v), number=number) < 0.02:
            number *= 2
        numbers[name] = number
    best = {name: float("inf") for name in contenders}
    for _ in range(rounds):
        for name, fn in contenders.items():
            t = timeit.timeit(lambda: fn(v), number=numbers[name]) / numbers[name]
            best[name] = min(best[name], t)
    return best
