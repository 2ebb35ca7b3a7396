// Scans over bytes that the readers and the tokenizer run on every byte of a page: sixteen
// bytes at a time with SSE2 (every x86-64 has it), one at a time elsewhere. Each function
// answers exactly what its one-byte loop would.
#ifndef KAVRA_PLATFORM_DTENGINE_BYTE_SCAN_H
#define KAVRA_PLATFORM_DTENGINE_BYTE_SCAN_H

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dtengine::scan {

inline bool isAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (static_cast<unsigned char>((c | 0x20) - 'a') < 26);
}

#if defined(__SSE2__)
// Bytes of v that lie in [low, low + count), as a 16-bit mask (signed compares on bytes
// shifted so that `low` becomes -128).
inline int maskInRange(__m128i v, unsigned char low, unsigned char count) {
  const __m128i shifted = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - low)));
  return _mm_movemask_epi8(_mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(-128 + count))));
}

inline int asciiAlnumMask(__m128i v) {
  return maskInRange(v, '0', 10) | maskInRange(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 26);
}
#endif

// Length of the run of ASCII letters and digits at the start of p[0, n).
inline size_t asciiAlnumRun(const unsigned char* p, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const int mask = asciiAlnumMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    if (mask != 0xFFFF) return i + static_cast<size_t>(__builtin_ctz(~mask & 0xFFFF));
  }
#endif
  while (i < n && isAsciiAlnum(p[i])) ++i;
  return i;
}

// The same run, with its first `room` bytes (at most) copied folded, as ASCII letters and
// digits fold (the 0x20 bit set), to out; out has 16 bytes to spare past `room`.
inline size_t foldAsciiAlnumRun(const unsigned char* p, size_t n, char* out, size_t room) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    if (i < room) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(v, _mm_set1_epi8(0x20)));
    const int mask = asciiAlnumMask(v);
    if (mask != 0xFFFF) return i + static_cast<size_t>(__builtin_ctz(~mask & 0xFFFF));
  }
#endif
  for (; i < n && isAsciiAlnum(p[i]); ++i)
    if (i < room) out[i] = static_cast<char>(p[i] | 0x20);
  return i;
}

// The classes of 64 bytes, one bit per byte (bit k for p[k]).
struct AsciiBlock {
  uint64_t alnum = 0;  // ASCII letters and digits
  uint64_t digit = 0;
  uint64_t wide = 0;   // bytes from 0x80 (a block with one is not all ASCII)
};

// Classifies p[0, n) for n <= 64: bits from n on are clear (wide ones too).
inline AsciiBlock classifyBlock(const unsigned char* p, size_t n) {
  AsciiBlock block;
#if defined(__SSE2__)
  for (size_t k = 0; k < 4 && 16 * k < n; ++k) {
    __m128i v;
    if (16 * k + 16 <= n) {
      v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    } else {  // the last bytes, padded with NULs (no class)
      alignas(16) unsigned char tail[16] = {};
      for (size_t b = 0; b < n - 16 * k; ++b) tail[b] = p[16 * k + b];
      v = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
    }
    block.alnum |= static_cast<uint64_t>(static_cast<uint16_t>(asciiAlnumMask(v))) << (16 * k);
    block.digit |= static_cast<uint64_t>(static_cast<uint16_t>(maskInRange(v, '0', 10))) << (16 * k);
    block.wide |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(v))) << (16 * k);
  }
#else
  for (size_t k = 0; k < n; ++k) {
    const uint64_t bit = uint64_t{1} << k;
    if (isAsciiAlnum(p[k])) block.alnum |= bit;
    if (p[k] >= '0' && p[k] <= '9') block.digit |= bit;
    if (p[k] >= 0x80) block.wide |= bit;
  }
#endif
  return block;
}

// Copies p[0, n) folded as ASCII letters and digits fold (the 0x20 bit set) to out. With
// `wide` set, p has n rounded up to 16 bytes to read and out as much room.
inline void foldAscii(const unsigned char* p, size_t n, char* out, bool wide) {
  size_t i = 0;
#if defined(__SSE2__)
  if (wide) {
    for (; i < n; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(v, _mm_set1_epi8(0x20)));
    }
    return;
  }
#else
  (void)wide;
#endif
  for (; i < n; ++i) out[i] = static_cast<char>(p[i] | 0x20);
}

// Index of the first byte of p[0, n) that is '<', '&', NUL or not ASCII; n when none is.
inline size_t findMarkupOrWide(const unsigned char* p, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i special = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')), _mm_cmpeq_epi8(v, _mm_set1_epi8('&'))),
        _mm_cmpeq_epi8(v, _mm_setzero_si128()));
    const int mask = _mm_movemask_epi8(special) | _mm_movemask_epi8(v);
    if (mask) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
#endif
  for (; i < n; ++i) {
    const unsigned char c = p[i];
    if (c == '<' || c == '&' || c == 0 || c >= 0x80) return i;
  }
  return n;
}

// Index of the first byte of p[0, n) that is not ASCII; n when all are.
inline size_t findNonAscii(const unsigned char* p, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const int mask = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    if (mask) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
#endif
  for (; i < n; ++i)
    if (p[i] >= 0x80) return i;
  return n;
}

// Control characters in p[0, n) other than tab, line feed, form feed, carriage return and
// escape, and whether there is a NUL among them.
struct ControlCount {
  size_t controls = 0;
  bool nul = false;
};

inline ControlCount countControls(const unsigned char* p, size_t n) {
  ControlCount count;
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const int low = maskInRange(v, 0, 0x20);
    if (low == 0) continue;  // most blocks of text
    const __m128i allowed = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\f'))),
                     _mm_cmpeq_epi8(v, _mm_set1_epi8(0x1B))));
    for (unsigned bits = static_cast<unsigned>(low & ~_mm_movemask_epi8(allowed)); bits; bits &= bits - 1) ++count.controls;
    count.nul = count.nul || _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) != 0;
  }
#endif
  for (; i < n; ++i) {
    const unsigned char c = p[i];
    count.nul = count.nul || c == 0;
    count.controls += c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1B;
  }
  return count;
}

// Whether p[0, n) holds one of the five bytes Windows-1252 leaves undefined (0x81, 0x8D,
// 0x8F, 0x90, 0x9D).
inline bool hasUndefinedWindows1252(const unsigned char* p, size_t n) {
  auto undefined = [](unsigned char c) { return c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D; };
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    if (_mm_movemask_epi8(v) == 0) continue;  // ASCII only: most blocks of text
    const __m128i hit = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0x81))), _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0x8D)))),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0x8F))), _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0x90)))),
                     _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0x9D)))));
    if (_mm_movemask_epi8(hit) != 0) return true;
  }
#endif
  for (; i < n; ++i)
    if (undefined(p[i])) return true;
  return false;
}

}  // namespace dtengine::scan

#endif  // KAVRA_PLATFORM_DTENGINE_BYTE_SCAN_H
