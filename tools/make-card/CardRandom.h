#pragma once
// A generator with a fixed algorithm (xoshiro256**, seeded through splitmix64) and its own
// range functions, so that one seed gives the same card with every compiler and standard
// library (the distributions of <random> are not specified bit for bit).

#include <cstdint>

class CardRandom
{
public:
    explicit CardRandom(uint64_t seed)
    {
        for (uint64_t &s : m_state)
            s = splitMix(seed);
    }

    uint64_t next()
    {
        const uint64_t result = rotl(m_state[1] * 5, 7) * 9;
        const uint64_t t = m_state[1] << 17;
        m_state[2] ^= m_state[0];
        m_state[3] ^= m_state[1];
        m_state[1] ^= m_state[2];
        m_state[0] ^= m_state[3];
        m_state[2] ^= t;
        m_state[3] = rotl(m_state[3], 45);
        return result;
    }

    // Uniform in [lo, hi], both included; lo <= hi.
    int64_t between(int64_t lo, int64_t hi)
    {
        const uint64_t span = uint64_t(hi) - uint64_t(lo) + 1;
        if (span == 0)
            return int64_t(next());
        const uint64_t limit = UINT64_MAX / span * span;
        uint64_t x = next();
        while (x >= limit)
            x = next();
        return int64_t(uint64_t(lo) + x % span);
    }

    // Uniform in [0, 1).
    double unit() { return double(next() >> 11) * 0x1.0p-53; }

    double uniform(double lo, double hi) { return lo + (hi - lo) * unit(); }

private:
    static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

    static uint64_t splitMix(uint64_t &x)
    {
        uint64_t z = (x += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    uint64_t m_state[4];
};
