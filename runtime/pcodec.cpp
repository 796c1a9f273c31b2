// The buffer codec.
#include "runtime/pcodec.h"

#include <bzlib.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "runtime/psettings.h"

namespace {

// Generated once at random; files written with the built-in keys depend on these exact bytes.
struct CodecKeys {
    // Used as the XOR pad for the first 20-byte block; every later block's pad is the SHA-1 of the
    // block before it.
    uint8_t xorChain[PCodecXorChainSize];
    // The 128-bit IDEA key that PIdeaExpandKey turns into 52 subkeys.
    uint8_t ideaKey[PCodecIdeaKeySize];
};
constexpr CodecKeys BuiltInKeys = {
    {0x4f, 0xc3, 0x44, 0xfc, 0x22, 0x52, 0x70, 0x19, 0x69, 0x8b,
     0x6a, 0x3b, 0x88, 0x9b, 0xef, 0x88, 0x4e, 0x82, 0x7e, 0x40},
    {0x7e, 0x62, 0x6b, 0xa8, 0x36, 0xfb, 0x04, 0x9f, 0x69, 0x61, 0x29, 0x4e, 0x48, 0x71, 0xd8, 0x7e},
};

// Set once at start (before threads use the codec), read by every call.
CodecKeys g_keys = BuiltInKeys;

// Room for at least n bytes plus `spare` zeroed bytes after them; never null for n == 0 unless
// memory is exhausted. Null when the total does not fit.
uint8_t* Allocate(uint64_t n, uint32_t spare = 0, bool zero = false) {
    // The extra byte means even n == 0 gets a real allocation. The check on n keeps every length
    // within what a uint32_t output length can report.
    const uint64_t total = n + spare + 1;
    if (n > 0xFFFFFFFFull || total > SIZE_MAX) return nullptr;
    void* p = zero ? std::calloc(static_cast<size_t>(total), 1) : std::malloc(static_cast<size_t>(total));
    // Only the spare bytes and the extra byte are zeroed here; the n payload bytes are left for
    // the caller to fill.
    if (p && !zero && spare) std::memset(static_cast<uint8_t*>(p) + n, 0, spare + 1);
    return static_cast<uint8_t*>(p);
}

// Output is the same length as the input, which the stream ciphers below rely on when they work in
// place on the copy.
uint8_t* Copy(const uint8_t* source, uint32_t length, uint32_t* outputLength) {
    uint8_t* out = Allocate(length);
    if (!out) return nullptr;
    if (length) std::memcpy(out, source, length);
    *outputLength = length;
    return out;
}

// ---- SHA-1 -------------------------------------------------------------------------------------------

inline uint32_t Rotl(uint32_t x, int n) {
    // Called only with shifts of 1, 5 and 30, so neither shift reaches 32.
    return (x << n) | (x >> (32 - n));
}

// littleEndianWords changes only how the 64 block bytes are read into 16 words; the compression
// itself is standard SHA-1.
void Sha1Block(uint32_t state[5], const uint8_t block[64], bool littleEndianWords) {
    uint32_t w[80];
    for (int t = 0; t < 16; ++t) {
        const uint8_t* b = block + 4 * t;
        w[t] = littleEndianWords
                   ? (uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24)
                   : (uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]));
    }
    // Expands the 16 message words to 80; each later word depends on four earlier ones.
    for (int t = 16; t < 80; ++t)
        w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    // Four stages of 20 rounds, each with its own mixing function and constant; the first and
    // third are choice and majority, and the second and fourth are parity.
    for (int t = 0; t < 80; ++t) {
        uint32_t f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const uint32_t temp = Rotl(a, 5) + f + e + k + w[t];
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = temp;
    }
    // Adds the block's result onto the running state rather than replacing it, so every block
    // affects the final digest.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

// ---- XOR cipher with SHA-1 feedback ----------------------------------------------------------------

uint8_t* ShaXor(const uint8_t* source, uint32_t length, uint32_t* outputLength, bool encrypt,
                bool littleEndianWords) {
    // Works in place on a copy of the input, so encrypt and decrypt both return a new buffer of
    // the same length.
    uint8_t* out = Copy(source, length, outputLength);
    if (!out) return nullptr;
    uint8_t chain[PCodecXorChainSize];
    std::memcpy(chain, g_keys.xorChain, sizeof chain);
    const uint32_t whole = length / 20;
    for (uint32_t i = 0; i < whole; ++i) {
        uint8_t* block = out + 20 * i;
        uint8_t next[20];
        // The next pad is the SHA-1 of the plaintext block. Encrypting hashes before XORing, and
        // decrypting hashes after XORing, so both sides hash the same plaintext.
        if (encrypt) {
            PSha1(block, 20, next, littleEndianWords);
            for (int j = 0; j < 20; ++j)
                block[j] ^= chain[j];
        } else {
            for (int j = 0; j < 20; ++j)
                block[j] ^= chain[j];
            PSha1(block, 20, next, littleEndianWords);
        }
        std::memcpy(chain, next, 20);
    }
    // A partial tail gets the leading bytes of the current pad, with no further hashing. Example:
    // length 45 gives 2 whole blocks, and the last 5 bytes use the SHA-1 of the second plaintext
    // block.
    for (uint32_t j = 0; j < length % 20; ++j)
        out[20 * whole + j] ^= chain[j];
    return out;
}

// ---- IDEA --------------------------------------------------------------------------------------------

// Multiplication modulo 2^16 + 1, where 0 stands for 2^16.
inline uint16_t IdeaMul(uint16_t a, uint16_t b) {
    // With 0 standing for 2^16, a x 2^16 is congruent to -a modulo 2^16 + 1, which reduces to 1 -
    // a in 16-bit arithmetic.
    if (a == 0) return static_cast<uint16_t>(1 - b);
    if (b == 0) return static_cast<uint16_t>(1 - a);
    const uint32_t p = uint32_t(a) * b;
    const uint16_t lo = static_cast<uint16_t>(p & 0xFFFF), hi = static_cast<uint16_t>(p >> 16);
    // Uses 2^16 = -1 modulo 2^16 + 1: lo - hi is the residue, and 1 is added back when the
    // subtraction wraps.
    return static_cast<uint16_t>(lo - hi + (lo < hi ? 1 : 0));
}

// Cipher feedback with a 64-bit register; both directions use the encryption schedule.
uint8_t* IdeaCfb(const uint8_t* source, uint32_t length, uint32_t* outputLength, bool encrypt) {
    // Unlike ShaXor, this does not copy the input first; it reads the source and writes the output
    // byte by byte.
    uint8_t* out = Allocate(length);
    if (!out) return nullptr;
    struct {
        uint16_t subkeys[52];
        uint8_t reg[8];
        uint32_t position;
    } ctx;
    PIdeaExpandKey(g_keys.ideaKey, ctx.subkeys);
    std::memset(ctx.reg, 0, sizeof ctx.reg);
    // Starts with a zero register and position 8, so the first byte triggers an encryption of the
    // zero block.
    ctx.position = 8;
    for (uint32_t i = 0; i < length; ++i) {
        if (ctx.position == 8) {
            // Encrypts the register in place once every 8 bytes; PIdeaEncryptBlock reads all its
            // input before writing, so this aliasing works.
            PIdeaEncryptBlock(ctx.subkeys, ctx.reg, ctx.reg);
            ctx.position = 0;
        }
        const uint8_t in = source[i];
        const uint8_t o = in ^ ctx.reg[ctx.position];
        out[i] = o;
        // The register is always fed the ciphertext byte: the output when encrypting, the input
        // when decrypting. That is why both directions stay in step.
        ctx.reg[ctx.position++] = encrypt ? o : in;
    }
    // Wipes the subkeys and register from the stack before returning.
    explicit_bzero(&ctx, sizeof ctx);
    *outputLength = length;
    return out;
}

// ---- Text encodings ------------------------------------------------------------------------------------

const char HexDigits[] = "0123456789ABCDEF";
// Decoding accepts the lowercase forms of these letters as well.
const char Base32Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
const char Base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Decode tables over all 256 byte values: 0xFF marks a byte outside the alphabet.
struct DecodeTables {
    uint8_t hex[256];
    uint8_t base32[256];
    uint8_t base64[256];
    // Every table entry starts at 0xFF, and each valid character is then given its value.
    DecodeTables() {
        std::memset(hex, 0xFF, sizeof hex);
        std::memset(base32, 0xFF, sizeof base32);
        std::memset(base64, 0xFF, sizeof base64);
        for (int i = 0; i < 16; ++i)
            hex[static_cast<uint8_t>(HexDigits[i])] = static_cast<uint8_t>(i);
        // Lowercase hex digits decode like uppercase ones, although the encoder writes only
        // uppercase.
        for (int i = 0; i < 6; ++i)
            hex['a' + i] = static_cast<uint8_t>(10 + i);
        for (int i = 0; i < 32; ++i) {
            base32[static_cast<uint8_t>(Base32Alphabet[i])] = static_cast<uint8_t>(i);
            // Lowercase letters are accepted for base32; base64 stays case-sensitive because its
            // alphabet uses both cases.
            if (i < 26) base32['a' + i] = static_cast<uint8_t>(i);
        }
        for (int i = 0; i < 64; ++i)
            base64[static_cast<uint8_t>(Base64Alphabet[i])] = static_cast<uint8_t>(i);
    }
};
// Built before main and only read afterwards.
const DecodeTables Tables;

// The text encoders allocate these bytes zeroed after the text, so their output can also be read
// as a NUL-terminated string.
const uint32_t TextSpare = 10;

// ---- Decompression within a limit ---------------------------------------------------------------------

// Where a decompressor's output starts and how it grows: 6n at first, then by max(n, 256 KiB), never
// beyond the limit.
uint64_t FirstOutputSize(uint32_t n, uint32_t limit) {
    // Example: a 1000-byte input starts at 6000 bytes; anything below 64 is raised to 64; and a
    // limit below the result caps it.
    uint64_t size = uint64_t(n) * 6;
    if (size < 64) size = 64;
    return size < limit ? size : limit;
}

uint64_t GrownOutputSize(uint64_t current, uint32_t n, uint32_t limit) {
    // Example: n = 1000 and current = 6000 grow to 268144, then 530288, until the limit stops
    // them.
    const uint64_t step = n > 262144 ? n : 262144;
    const uint64_t size = current + step;
    return size < limit ? size : limit;
}

bool Grow(uint8_t*& buffer, uint64_t& capacity, uint32_t n, uint32_t limit) {
    // Already at the limit: the decompressor's output does not fit, and the caller gives up.
    if (capacity >= limit) return false;
    const uint64_t bigger = GrownOutputSize(capacity, n, limit);
    // The extra byte matches the allocation the decompressors start with.
    void* p = std::realloc(buffer, static_cast<size_t>(bigger) + 1);
    if (!p) return false;
    buffer = static_cast<uint8_t*>(p);
    capacity = bigger;
    return true;
}

// Used only for methods whose output is exactly as long as their input, so checking the input
// length checks the output.
bool FitsLimit(uint64_t n, uint32_t maxOutput) {
    return n <= maxOutput;
}

// ---- Dispatch ------------------------------------------------------------------------------------------

typedef uint8_t* (*Step)(const uint8_t*, uint32_t, uint32_t*);

// Runs the steps in order, freeing each intermediate result.
uint8_t* Chain(const uint8_t* source, uint32_t length, uint32_t* outputLength, const Step* steps, int count) {
    // The first step reads the caller's buffer, which is not owned; owned stays null until a step
    // has produced output.
    const uint8_t* in = source;
    uint32_t inLength = length;
    uint8_t* owned = nullptr;
    for (int i = 0; i < count; ++i) {
        uint32_t n = 0;
        uint8_t* next = steps[i](in, inLength, &n);
        // The previous intermediate is freed once the next step has read it, including when that
        // step fails.
        std::free(owned);
        if (!next) return nullptr;
        owned = next;
        in = next;
        inLength = n;
    }
    *outputLength = inLength;
    return owned;
}

// Adapts Copy to the Step signature for the plain methods 0 and 1.
uint8_t* CopyStep(const uint8_t* s, uint32_t n, uint32_t* out) {
    return Copy(s, n, out);
}

} // namespace

// ---- Public building blocks ----------------------------------------------------------------------------

void PSha1(const uint8_t* data, size_t length, uint8_t digest[20], bool littleEndianWords) {
    // The digest bytes are always written big-endian; only the reading of message words follows
    // littleEndianWords.
    uint32_t state[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    size_t done = 0;
    while (length - done >= 64) {
        Sha1Block(state, data + done, littleEndianWords);
        done += 64;
    }
    // Room for two blocks, because the 0x80 marker and the 8-byte length do not always fit after
    // the rest.
    uint8_t tail[128];
    const size_t rest = length - done;
    std::memset(tail, 0, sizeof tail);
    if (rest) std::memcpy(tail, data + done, rest);
    tail[rest] = 0x80;
    // Example: rest 55 takes 55 + 1 + 8 = 64 bytes, one block; rest 56 needs 65 bytes, so it takes
    // two.
    const size_t blocks = rest + 1 + 8 <= 64 ? 1 : 2;
    const uint64_t bits = uint64_t(length) * 8;
    for (int i = 0; i < 8; ++i)
        tail[blocks * 64 - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
    for (size_t i = 0; i < blocks; ++i)
        Sha1Block(state, tail + 64 * i, littleEndianWords);
    for (int i = 0; i < 5; ++i) {
        digest[4 * i] = static_cast<uint8_t>(state[i] >> 24);
        digest[4 * i + 1] = static_cast<uint8_t>(state[i] >> 16);
        digest[4 * i + 2] = static_cast<uint8_t>(state[i] >> 8);
        digest[4 * i + 3] = static_cast<uint8_t>(state[i]);
    }
}

void PIdeaExpandKey(const uint8_t key[16], uint16_t subkeys[52]) {
    // The 128-bit key, rotated left by 25 bits after every eight subkeys.
    uint64_t hi = 0, lo = 0;
    for (int i = 0; i < 8; ++i) {
        hi = hi << 8 | key[i];
        lo = lo << 8 | key[8 + i];
    }
    // 52 subkeys: 6 for each of the 8 rounds and 4 for the output transformation.
    for (int i = 0; i < 52; ++i) {
        const int word = i % 8;
        if (i > 0 && word == 0) {
            // Rotates the 128-bit value formed by hi and lo left by 25 bits; the bits leaving one
            // half enter the other.
            const uint64_t newHi = hi << 25 | lo >> 39;
            const uint64_t newLo = lo << 25 | hi >> 39;
            hi = newHi;
            lo = newLo;
        }
        const uint64_t half = word < 4 ? hi : lo;
        // Words 0 to 3 take hi from its top 16 bits down, and words 4 to 7 take lo the same way.
        subkeys[i] = static_cast<uint16_t>(half >> (48 - 16 * (word % 4)));
    }
}

void PIdeaEncryptBlock(const uint16_t subkeys[52], const uint8_t in[8], uint8_t out[8]) {
    // All input is read into words before out is written, so in and out may be the same buffer.
    uint16_t x1 = static_cast<uint16_t>(in[0] << 8 | in[1]);
    uint16_t x2 = static_cast<uint16_t>(in[2] << 8 | in[3]);
    uint16_t x3 = static_cast<uint16_t>(in[4] << 8 | in[5]);
    uint16_t x4 = static_cast<uint16_t>(in[6] << 8 | in[7]);
    const uint16_t* k = subkeys;
    for (int round = 0; round < 8; ++round, k += 6) {
        x1 = IdeaMul(x1, k[0]);
        x2 = static_cast<uint16_t>(x2 + k[1]);
        x3 = static_cast<uint16_t>(x3 + k[2]);
        x4 = IdeaMul(x4, k[3]);
        // The multiply-add step combines the XORs of the word pairs with the round's last two
        // subkeys.
        const uint16_t t0 = IdeaMul(static_cast<uint16_t>(x1 ^ x3), k[4]);
        const uint16_t t1 = IdeaMul(static_cast<uint16_t>(t0 + (x2 ^ x4)), k[5]);
        const uint16_t t2 = static_cast<uint16_t>(t0 + t1);
        x1 ^= t1;
        x4 ^= t2;
        const uint16_t a = static_cast<uint16_t>(x2 ^ t2);
        x2 = static_cast<uint16_t>(x3 ^ t1);
        x3 = a;
    }
    // The output transformation undoes the last round's swap of the middle words.
    const uint16_t y1 = IdeaMul(x1, k[0]);
    const uint16_t y2 = static_cast<uint16_t>(x3 + k[1]);
    const uint16_t y3 = static_cast<uint16_t>(x2 + k[2]);
    const uint16_t y4 = IdeaMul(x4, k[3]);
    const uint16_t y[4] = {y1, y2, y3, y4};
    for (int i = 0; i < 4; ++i) {
        out[2 * i] = static_cast<uint8_t>(y[i] >> 8);
        out[2 * i + 1] = static_cast<uint8_t>(y[i]);
    }
}

// The A variants read SHA-1 message words big-endian and the B variants little-endian, so the two
// give different pads for the same key.
uint8_t* PShaXorEncryptA(const uint8_t* s, uint32_t n, uint32_t* out) {
    return ShaXor(s, n, out, true, false);
}
uint8_t* PShaXorDecryptA(const uint8_t* s, uint32_t n, uint32_t* out) {
    return ShaXor(s, n, out, false, false);
}
uint8_t* PShaXorEncryptB(const uint8_t* s, uint32_t n, uint32_t* out) {
    return ShaXor(s, n, out, true, true);
}
uint8_t* PShaXorDecryptB(const uint8_t* s, uint32_t n, uint32_t* out) {
    return ShaXor(s, n, out, false, true);
}
uint8_t* PIdeaEncrypt(const uint8_t* s, uint32_t n, uint32_t* out) {
    return IdeaCfb(s, n, out, true);
}
uint8_t* PIdeaDecrypt(const uint8_t* s, uint32_t n, uint32_t* out) {
    return IdeaCfb(s, n, out, false);
}

uint8_t* PZlibCompress(const uint8_t* source, uint32_t length, uint32_t* outputLength) {
    static const uint8_t nothing = 0;
    if (!source) source = &nothing;
    // compressBound usually suffices; the loop only retries when zlib reports too small a buffer.
    uint64_t capacity = compressBound(length);
    for (;;) {
        if (capacity > 0xFFFFFFFFull) return nullptr;
        uint8_t* out = Allocate(capacity);
        if (!out) return nullptr;
        uLongf produced = static_cast<uLongf>(capacity);
        const int rc = compress(out, &produced, source, length);
        if (rc == Z_OK) {
            *outputLength = static_cast<uint32_t>(produced);
            return out;
        }
        std::free(out);
        // Any other zlib error is final, and with empty input there is nothing to grow by.
        if (rc != Z_BUF_ERROR || length == 0) return nullptr;
        capacity += length;
    }
}

uint8_t* PZlibUncompress(const uint8_t* source, uint32_t length, uint32_t* outputLength, uint32_t maxOutput) {
    // Zero length is refused outright: every valid zlib stream has at least a header.
    if (length == 0) return nullptr; // no zlib stream is empty
    uint64_t capacity = FirstOutputSize(length, maxOutput);
    // malloc is used directly so that Grow can realloc the buffer; the extra byte matches Grow's
    // own.
    uint8_t* out = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(capacity) + 1));
    if (!out) return nullptr;
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    if (inflateInit(&zs) != Z_OK) {
        std::free(out);
        return nullptr;
    }
    zs.next_in = const_cast<Bytef*>(source);
    zs.avail_in = length;
    bool ok = false;
    for (;;) {
        // Restarts after every growth at the bytes already produced, because realloc may have
        // moved the buffer.
        zs.next_out = out + zs.total_out;
        zs.avail_out = static_cast<uInt>(capacity - zs.total_out);
        const int rc = inflate(&zs, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            ok = true;
            break;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) break;
        // A full output with input left means more room is needed; Grow refuses once the limit is
        // reached, and the decode fails.
        if (zs.avail_out == 0) {
            // Output full: grow within the limit (a stream that needs more is refused).
            if (!Grow(out, capacity, length, maxOutput)) break;
        } else if (zs.avail_in == 0 || rc == Z_BUF_ERROR) {
            break; // cut short
        }
    }
    // Read before inflateEnd, which releases the stream's state.
    const uint64_t produced = zs.total_out;
    inflateEnd(&zs);
    if (!ok) {
        std::free(out);
        return nullptr;
    }
    *outputLength = static_cast<uint32_t>(produced);
    return out;
}

uint8_t* PBzip2Compress(const uint8_t* source, uint32_t length, uint32_t* outputLength) {
    static char nothing = 0;
    char* src = source ? reinterpret_cast<char*>(const_cast<uint8_t*>(source)) : &nothing;
    // One percent plus 600 bytes over the input; the loop grows it on BZ_OUTBUFF_FULL.
    uint64_t capacity = uint64_t(length) + length / 100 + 600;
    for (;;) {
        if (capacity > 0xFFFFFFFFull) return nullptr;
        uint8_t* out = Allocate(capacity);
        if (!out) return nullptr;
        unsigned int produced = static_cast<unsigned int>(capacity);
        const int rc =
            BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out), &produced, src, length, 1, 0, 30);
        if (rc == BZ_OK) {
            *outputLength = produced;
            return out;
        }
        std::free(out);
        if (rc != BZ_OUTBUFF_FULL || length == 0) return nullptr;
        capacity += length;
    }
}

uint8_t* PBzip2Decompress(const uint8_t* source, uint32_t length, uint32_t* outputLength,
                          uint32_t maxOutput) {
    if (length == 0) return nullptr;
    uint64_t capacity = FirstOutputSize(length, maxOutput);
    uint8_t* out = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(capacity) + 1));
    if (!out) return nullptr;
    bz_stream bs;
    std::memset(&bs, 0, sizeof bs);
    // The third argument selects bzip2's slower low-memory decoder.
    if (BZ2_bzDecompressInit(&bs, 0, 1) != BZ_OK) {
        std::free(out);
        return nullptr;
    }
    bs.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(source));
    bs.avail_in = length;
    uint64_t produced = 0;
    bool ok = false;
    for (;;) {
        bs.next_out = reinterpret_cast<char*>(out + produced);
        bs.avail_out = static_cast<unsigned int>(capacity - produced);
        const unsigned int before = bs.avail_out;
        const int rc = BZ2_bzDecompress(&bs);
        // The produced count is kept from the drop in avail_out on each call rather than from
        // bz_stream's split 64-bit counters.
        produced += before - bs.avail_out;
        if (rc == BZ_STREAM_END) {
            ok = true;
            break;
        }
        // Any error, including corrupt data, ends the loop with ok still false.
        if (rc != BZ_OK) break;
        if (bs.avail_out == 0) {
            if (!Grow(out, capacity, length, maxOutput)) break;
        } else if (bs.avail_in == 0) {
            break; // cut short
        }
    }
    BZ2_bzDecompressEnd(&bs);
    if (!ok) {
        std::free(out);
        return nullptr;
    }
    *outputLength = static_cast<uint32_t>(produced);
    return out;
}

uint8_t* PHexEncode(const uint8_t* source, uint32_t length, uint32_t* outputLength) {
    const uint64_t n = uint64_t(length) * 2;
    // Zeroed allocation with spare, so the text is followed by zero bytes.
    uint8_t* out = Allocate(n, TextSpare, true);
    if (!out) return nullptr;
    for (uint32_t i = 0; i < length; ++i) {
        // High nibble first, in uppercase: the byte 0x3A becomes "3A".
        out[2 * i] = static_cast<uint8_t>(HexDigits[source[i] >> 4]);
        out[2 * i + 1] = static_cast<uint8_t>(HexDigits[source[i] & 15]);
    }
    *outputLength = static_cast<uint32_t>(n);
    return out;
}

uint8_t* PHexDecode(const uint8_t* source, uint32_t length, uint32_t* outputLength) {
    // An odd (or empty) length decodes to nothing. Characters are not checked: one outside the
    // alphabet counts as 0xFF in the arithmetic.
    const uint32_t n = (length % 2 == 0) ? length / 2 : 0;
    // Even an empty result gets a buffer, so an odd-length input yields success with zero bytes.
    uint8_t* out = Allocate(n);
    if (!out) return nullptr;
    for (uint32_t i = 0; i < n; ++i) {
        // With 0xFF for a bad character, high << 4 | low truncated to 8 bits gives 0xF0 | low or
        // 0xFF.
        const uint32_t high = Tables.hex[source[2 * i]];
        const uint32_t low = Tables.hex[source[2 * i + 1]];
        out[i] = static_cast<uint8_t>(high << 4 | low);
    }
    *outputLength = n;
    return out;
}

uint8_t* PBase32Encode(const uint8_t* source, uint32_t length, uint32_t* outputLength) {
    const uint64_t groups = (uint64_t(length) + 4) / 5;
    const uint64_t n = groups * 8;
    uint8_t* out = Allocate(n, TextSpare, true);
    if (!out) return nullptr;
    // Output characters used for 0 to 5 input bytes: each character carries 5 bits, so 1 byte (8
    // bits) needs 2 characters and 4 bytes (32 bits) need 7. The rest of the 8 are '='.
    static const int charsForBytes[6] = {0, 2, 4, 5, 7, 8};
    for (uint64_t g = 0; g < groups; ++g) {
        uint8_t block[5] = {0, 0, 0, 0, 0};
        const uint64_t start = g * 5;
        const uint32_t take = static_cast<uint32_t>(length - start < 5 ? length - start : 5);
        std::memcpy(block, source + start, take);
        // The group's 40 bits; character i takes bits 39 - 5i down to 35 - 5i.
        const uint64_t bits = uint64_t(block[0]) << 32 | uint64_t(block[1]) << 24 | uint64_t(block[2]) << 16 |
                              uint64_t(block[3]) << 8 | uint64_t(block[4]);
        uint8_t* o = out + g * 8;
        for (int i = 0; i < 8; ++i)
            o[i] = i < charsForBytes[take] ? static_cast<uint8_t>(Base32Alphabet[(bits >> (35 - 5 * i)) & 31])
                                           : static_cast<uint8_t>('=');
    }
    *outputLength = static_cast<uint32_t>(n);
    return out;
}

uint8_t* PBase32Decode(const uint8_t* source, uint32_t length, uint32_t* outputLength) {
    // A length that is not a multiple of 8 decodes to nothing, not to an error.
    const uint32_t groups = length % 8 == 0 ? length / 8 : 0;
    uint8_t* out = Allocate(uint64_t(groups) * 5);
    if (!out) return nullptr;
    uint32_t produced = 0;
    for (uint32_t g = 0; g < groups; ++g) {
        const uint8_t* in = source + 8 * g;
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) {
            // Padding and characters outside the alphabet count as zero bits.
            const uint8_t v = Tables.base32[in[i]];
            bits = bits << 5 | (v == 0xFF ? 0 : v);
        }
        int bytes = 5;
        // The padding layout tells how many bytes the group held: "=" only at 7 means 4 bytes,
        // from 5 means 3, from 4 means 2, and from 2 means 1.
        if (in[7] == '=') {
            if (in[5] != '=')
                bytes = 4;
            else if (in[4] != '=')
                bytes = 3;
            else if (in[2] != '=')
                bytes = 2;
            else
                bytes = 1;
        }
        for (int i = 0; i < bytes; ++i)
            out[produced++] = static_cast<uint8_t>(bits >> (32 - 8 * i));
    }
    *outputLength = produced;
    return out;
}

uint8_t* PBase64Encode(const uint8_t* source, uint32_t length, uint32_t* outputLength) {
    // Rounded up to whole groups of 3; an empty input gives an empty string followed by the zeroed
    // spare.
    const uint64_t groups = (uint64_t(length) + 2) / 3;
    const uint64_t n = groups * 4;
    uint8_t* out = Allocate(n, TextSpare, true);
    if (!out) return nullptr;
    for (uint64_t g = 0; g < groups; ++g) {
        const uint64_t start = g * 3;
        const uint32_t take = static_cast<uint32_t>(length - start < 3 ? length - start : 3);
        uint32_t bits = uint32_t(source[start]) << 16;
        if (take > 1) bits |= uint32_t(source[start + 1]) << 8;
        if (take > 2) bits |= source[start + 2];
        uint8_t* o = out + g * 4;
        o[0] = static_cast<uint8_t>(Base64Alphabet[bits >> 18 & 63]);
        o[1] = static_cast<uint8_t>(Base64Alphabet[bits >> 12 & 63]);
        // One input byte in the last group leaves two '=' characters, and two input bytes leave
        // one.
        o[2] = take > 1 ? static_cast<uint8_t>(Base64Alphabet[bits >> 6 & 63]) : '=';
        o[3] = take > 2 ? static_cast<uint8_t>(Base64Alphabet[bits & 63]) : '=';
    }
    *outputLength = static_cast<uint32_t>(n);
    return out;
}

uint8_t* PBase64Decode(const uint8_t* source, uint32_t length, uint32_t* outputLength) {
    // Empty input decodes to an empty buffer rather than failing.
    if (length == 0) {
        uint8_t* out = Allocate(0);
        if (out) *outputLength = 0;
        return out;
    }
    if (length < 4 || length % 4 != 0) return nullptr;
    uint32_t n = length;
    // At most two trailing '=' are removed; an '=' further in is then rejected by the alphabet
    // check below.
    if (source[n - 1] == '=') --n;
    if (source[n - 1] == '=') --n;
    for (uint32_t i = 0; i < n; ++i)
        if (Tables.base64[source[i]] == 0xFF) return nullptr;
    const uint32_t whole = n / 4;
    const uint32_t rest = n % 4; // 0, 2 or 3 (1 cannot remain after at most two "=")
    if (rest == 1) return nullptr;
    // Example: "QUI=" gives n = 3, whole = 0 and rest = 3, so 2 bytes; with two '=' a rest of 2
    // gives 1 byte.
    const uint32_t bytes = whole * 3 + (rest ? rest - 1 : 0);
    uint8_t* out = Allocate(bytes);
    if (!out) return nullptr;
    uint32_t o = 0;
    for (uint32_t g = 0; g < whole; ++g) {
        const uint8_t* in = source + 4 * g;
        const uint32_t bits = uint32_t(Tables.base64[in[0]]) << 18 | uint32_t(Tables.base64[in[1]]) << 12 |
                              uint32_t(Tables.base64[in[2]]) << 6 | Tables.base64[in[3]];
        out[o++] = static_cast<uint8_t>(bits >> 16);
        out[o++] = static_cast<uint8_t>(bits >> 8);
        out[o++] = static_cast<uint8_t>(bits);
    }
    if (rest) {
        const uint8_t* in = source + 4 * whole;
        // The padded group's bits are placed as in a whole group, and only the bytes that were
        // encoded are taken.
        uint32_t bits = uint32_t(Tables.base64[in[0]]) << 18 | uint32_t(Tables.base64[in[1]]) << 12;
        if (rest == 3) bits |= uint32_t(Tables.base64[in[2]]) << 6;
        out[o++] = static_cast<uint8_t>(bits >> 16);
        if (rest == 3) out[o++] = static_cast<uint8_t>(bits >> 8);
    }
    *outputLength = o;
    return out;
}

// ---- Keys ----------------------------------------------------------------------------------------------

void PCodecSetKeys(const uint8_t* xorChain, const uint8_t* ideaKey) {
    // A null pointer leaves that key as it is, so the two keys can be replaced separately.
    if (xorChain) std::memcpy(g_keys.xorChain, xorChain, PCodecXorChainSize);
    if (ideaKey) std::memcpy(g_keys.ideaKey, ideaKey, PCodecIdeaKeySize);
}

void PCodecResetKeys() {
    // Restores both keys to the built-in values.
    g_keys = BuiltInKeys;
}

void PCodecGetKeys(uint8_t* xorChain, uint8_t* ideaKey) {
    if (xorChain) std::memcpy(xorChain, g_keys.xorChain, PCodecXorChainSize);
    if (ideaKey) std::memcpy(ideaKey, g_keys.ideaKey, PCodecIdeaKeySize);
}

void PCodecApplySettings(const PSettings& settings) {
    uint8_t chain[PCodecXorChainSize];
    uint8_t key[PCodecIdeaKeySize];
    // A setting that is missing or not valid hex leaves its key unchanged.
    const bool haveChain = settings.GetHexBytes("codec.xor_chain", chain, sizeof chain);
    const bool haveKey = settings.GetHexBytes("codec.idea_key", key, sizeof key);
    PCodecSetKeys(haveChain ? chain : nullptr, haveKey ? key : nullptr);
    // Wipes the key copies from the stack after they are installed.
    explicit_bzero(chain, sizeof chain);
    explicit_bzero(key, sizeof key);
}

// ---- Dispatch ------------------------------------------------------------------------------------------

bool PCodecIsKnownMethod(PCodecMethod method) {
    // Method 4 is not among these, and neither is anything between 10 and 100 or above 104.
    switch (method) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 5:
        case 6:
        case 7:
        case 8:
        case 9:
        case 10:
        case 100:
        case 101:
        case 102:
        case 103:
        case 104:
            return true;
        default:
            return false;
    }
}

int PBufferEncode(const uint8_t* source, uint32_t length, uint8_t** output, uint32_t* outputLength,
                  PCodecMethod method) {
    // Outputs are cleared first, so every failure leaves a null buffer and a zero length.
    if (output) *output = nullptr;
    if (outputLength) *outputLength = 0;
    // The method is checked before the pointers, so an unknown method is reported even with null
    // output pointers.
    if (!PCodecIsKnownMethod(method)) return PCodecUnknownMethod;
    if (!output || !outputLength || (!source && length)) return PCodecFailed;
    static const uint8_t nothing = 0;
    // A null source is allowed only with zero length; a static byte then stands in so the steps
    // always get a valid pointer.
    if (!source) source = &nothing;

    Step steps[3];
    int count = 0;
    switch (method) {
        case 0:
        case 1:
            steps[count++] = CopyStep;
            break;
        case 2:
            steps[count++] = PShaXorEncryptB;
            break;
        case 3:
            steps[count++] = PBzip2Compress;
            break;
        case 5:
            steps[count++] = PIdeaEncrypt;
            break;
        case 6:
            steps[count++] = PZlibCompress;
            break;
        case 7:
            steps[count++] = PShaXorEncryptA;
            break;
        case 8:
            steps[count++] = PHexEncode;
            break;
        case 9:
            steps[count++] = PBase32Encode;
            break;
        case 10:
            steps[count++] = PBase64Encode;
            break;
        case 104:
            steps[count++] = PZlibCompress;
            steps[count++] = PBase64Encode;
            break;
        default: // 100 to 103
            // 100: bzip2, cipher B; 101: zlib, cipher B; 102: bzip2, cipher A; 103: zlib, cipher
            // A. Each is then encrypted with IDEA.
            steps[count++] = (method == 100 || method == 102) ? PBzip2Compress : PZlibCompress;
            steps[count++] = (method == 100 || method == 101) ? PShaXorEncryptB : PShaXorEncryptA;
            steps[count++] = PIdeaEncrypt;
            break;
    }
    uint32_t n = 0;
    // On failure Chain has already freed every intermediate buffer.
    uint8_t* out = Chain(source, length, &n, steps, count);
    if (!out) return PCodecFailed;
    *output = out;
    *outputLength = n;
    return PCodecOk;
}

int PBufferDecodeLimited(const uint8_t* source, uint32_t length, uint8_t** output, uint32_t* outputLength,
                         PCodecMethod method, uint32_t maxOutput) {
    if (output) *output = nullptr;
    if (outputLength) *outputLength = 0;
    if (!PCodecIsKnownMethod(method)) return PCodecUnknownMethod;
    if (!output || !outputLength || (!source && length)) return PCodecFailed;
    static const uint8_t nothing = 0;
    if (!source) source = &nothing;

    uint8_t* out = nullptr;
    uint32_t n = 0;
    switch (method) {
        case 0:
        case 1:
            // Over the limit leaves out null, so the call fails without allocating anything.
            if (FitsLimit(length, maxOutput)) out = Copy(source, length, &n);
            break;
        case 2:
            if (FitsLimit(length, maxOutput)) out = PShaXorDecryptB(source, length, &n);
            break;
        case 3:
            out = PBzip2Decompress(source, length, &n, maxOutput);
            break;
        case 5:
            if (FitsLimit(length, maxOutput)) out = PIdeaDecrypt(source, length, &n);
            break;
        case 6:
            out = PZlibUncompress(source, length, &n, maxOutput);
            break;
        case 7:
            if (FitsLimit(length, maxOutput)) out = PShaXorDecryptA(source, length, &n);
            break;
        case 8:
            // The decoders below do not take the limit; their result is checked against it after
            // the switch.
            out = PHexDecode(source, length, &n); // no longer than its input
            break;
        case 9:
            out = PBase32Decode(source, length, &n); // no longer than its input
            break;
        case 10:
            out = PBase64Decode(source, length, &n);
            break;
        case 104: {
            uint32_t m = 0;
            uint8_t* text = PBase64Decode(source, length, &m);
            // The decoded text is freed whether or not decompression succeeds; a null text leaves
            // out null.
            if (text) out = PZlibUncompress(text, m, &n, maxOutput);
            std::free(text);
            break;
        }
        default: { // 100 to 103: IDEA, then the XOR cipher, then decompression
            uint32_t m = 0;
            uint8_t* plain = PIdeaDecrypt(source, length, &m);
            if (!plain) break;
            // Passes m both as the input length and as the output pointer; the length is taken by
            // value before it is overwritten.
            uint8_t* unxored = (method == 100 || method == 101) ? PShaXorDecryptB(plain, m, &m)
                                                                : PShaXorDecryptA(plain, m, &m);
            std::free(plain);
            if (!unxored) break;
            out = (method == 100 || method == 102) ? PBzip2Decompress(unxored, m, &n, maxOutput)
                                                   : PZlibUncompress(unxored, m, &n, maxOutput);
            std::free(unxored);
            break;
        }
    }
    // Catches the decoders that were not limited up front, such as hex, base32 and base64.
    if (out && n > maxOutput) {
        std::free(out);
        out = nullptr;
    }
    if (!out) return PCodecFailed;
    *output = out;
    *outputLength = n;
    return PCodecOk;
}

int PBufferDecode(const uint8_t* source, uint32_t length, uint8_t** output, uint32_t* outputLength,
                  PCodecMethod method) {
    // The same decode with the default limit PCodecDecodeLimit.
    return PBufferDecodeLimited(source, length, output, outputLength, method, PCodecDecodeLimit);
}

// Every buffer returned by the encode and decode functions comes from malloc, calloc or realloc,
// so free releases it.
void PBufferFree(uint8_t* buffer) {
    std::free(buffer);
}
