/*
 * Tests the buffer codec's encode and decode calls through Run, which passes sentinel output
 * values, copies what comes back into a vector and frees the codec's buffer. The tests cover round
 * trips at many sizes, known answers for SHA-1, IDEA and the XOR cipher, text encodings, rejected
 * input, decode limits, replaceable keys and concurrent calls. Most tests compare results as
 * lowercase Hex strings or byte vectors. Keys set by one call persist for later Encode and Decode
 * calls, so the tests that change them use KeysFixture to put the built-in keys back afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "runtime/pcodec.h"
#include "runtime/psettings.h"
#include "tests/runtime/file_test_util.h"

namespace {

typedef std::vector<uint8_t> Bytes;

Bytes FromText(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Two lowercase digits per byte, high nibble first: 0xAB gives "ab". The known-answer strings
// below are written in lowercase to match.
std::string Hex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

std::string Hex(const Bytes& b) {
    return Hex(b.data(), b.size());
}

// Reads the string two digits at a time. An odd final digit is dropped, and std::stoul throws on a
// pair that is not hex.
Bytes Unhex(const std::string& s) {
    Bytes out;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
    return out;
}

// One codec call; the result code and the output as a vector.
struct Result {
    int rc;
    Bytes bytes;
    // Set when the call left out null, as every failing call here is expected to do.
    bool nullOutput;
    bool terminated; // at least 10 zero bytes follow the output
};

// limit is used only when decoding; PBufferEncode takes none.
Result Run(bool encode, const Bytes& in, PCodecMethod method, uint32_t limit = PCodecDecodeLimit) {
    // Both outputs start at values no call would produce (address 1, length 12345), so the test
    // can tell whether the call wrote them. A failed call must leave out null and n at 0.
    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    uint32_t n = 12345;
    const int rc =
        encode ? PBufferEncode(in.data(), static_cast<uint32_t>(in.size()), &out, &n, method)
               : PBufferDecodeLimited(in.data(), static_cast<uint32_t>(in.size()), &out, &n, method, limit);
    Result r{rc, Bytes(), out == nullptr, false};
    if (out) {
        r.bytes.assign(out, out + n);
        // Starts true for every method; only hex, base32 and base64 encodings are then checked for
        // ten zero bytes past the last counted byte.
        r.terminated = true;
        if (encode && (method == PCodecHex || method == PCodecBase32 || method == PCodecBase64))
            for (uint32_t i = 0; i < 10; ++i)
                r.terminated = r.terminated && out[n + i] == 0;
        // The bytes are copied before the buffer is freed, so a Result never points into codec
        // memory.
        PBufferFree(out);
    } else {
        EXPECT_EQ(n, 0u) << "a failed call leaves the length at 0";
    }
    return r;
}

Result Encode(const Bytes& in, PCodecMethod m) {
    return Run(true, in, m);
}
Result Decode(const Bytes& in, PCodecMethod m, uint32_t limit = PCodecDecodeLimit) {
    return Run(false, in, m, limit);
}

// 4 is left out; UnknownMethodsAndBadArguments expects it to be rejected.
const PCodecMethod AllMethods[] = {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 100, 101, 102, 103, 104};

// Restores the built-in keys after a test that changes them.
struct KeysFixture : ::testing::Test {
    // Runs after every test body, including one cut short by a failed ASSERT, so later tests
    // always start with the built-in keys.
    ~KeysFixture() override { PCodecResetKeys(); }
};

} // namespace

// ---- Round trips ---------------------------------------------------------------------------------------

TEST(PBufferCodec, EveryMethodRoundTripsEverySize) {
    // 19, 20, 21 and 41 sit on either side of the 20-byte blocks the XOR cipher works in; the
    // larger sizes cover multi-block and big inputs.
    const uint32_t sizes[] = {0, 1, 19, 20, 21, 41, 4097, 32768, 100000};
    for (PCodecMethod method : AllMethods) {
        for (uint32_t size : sizes) {
            for (int zeros = 0; zeros < 2; ++zeros) {
                // Seeding with size + method gives each method and size pair its own random input.
                const Bytes in = zeros ? Bytes(size, 0) : testutil::RandomBytes(size, size + method);
                const std::string what = "method " + std::to_string(method) + " size " +
                                         std::to_string(size) + (zeros ? " zeros" : " random");
                const Result enc = Encode(in, method);
                ASSERT_EQ(enc.rc, PCodecOk) << what;
                ASSERT_FALSE(enc.nullOutput) << what;
                EXPECT_TRUE(enc.terminated) << what;
                // Worked sizes: method 8 gives 2 bytes per input byte, so 19 becomes 38; method 9
                // gives 8 per started group of 5, so 21 becomes 5 groups and 40 bytes; method 10
                // gives 4 per started group of 3, so 41 becomes 14 groups and 56 bytes.
                uint64_t expected = 0;
                switch (method) {
                    case 8:
                        expected = 2ull * size;
                        break;
                    case 9:
                        expected = 8ull * ((size + 4) / 5);
                        break;
                    case 10:
                        expected = 4ull * ((size + 2) / 3);
                        break;
                    case 0:
                    case 1:
                    case 2:
                    case 5:
                    case 7:
                        expected = size;
                        break;
                    default:
                        expected = enc.bytes.size(); // compressing methods: variable
                }
                EXPECT_EQ(enc.bytes.size(), expected) << what;
                // Only random inputs of 20 or more bytes under size-preserving methods other than
                // 0 and 1 must come out changed.
                if (method != 0 && method != 1 && size >= 20 && !zeros && expected == size) {
                    EXPECT_NE(enc.bytes, in) << what << ": the cipher changed nothing";
                }
                const Result dec = Decode(enc.bytes, method);
                ASSERT_EQ(dec.rc, PCodecOk) << what;
                EXPECT_TRUE(dec.bytes == in) << what;
            }
        }
    }
}

TEST(PBufferCodec, UnknownMethodsAndBadArguments) {
    const Bytes in = FromText("data");
    // 256 + 6 is rejected, so a method number is not reduced to its low byte; negative numbers
    // fail for both directions as well.
    for (PCodecMethod m : {4, 11, 99, 105, -1, 256 + 6}) {
        const Result e = Encode(in, m);
        EXPECT_EQ(e.rc, PCodecUnknownMethod) << m;
        EXPECT_TRUE(e.nullOutput) << m;
        EXPECT_EQ(Decode(in, m).rc, PCodecUnknownMethod) << m;
    }
    uint8_t* out = nullptr;
    uint32_t n = 0;
    // A null input with a non-zero length, a null output pointer and a null length pointer each
    // fail.
    EXPECT_EQ(PBufferEncode(nullptr, 5, &out, &n, 0), PCodecFailed);
    EXPECT_EQ(PBufferEncode(in.data(), 4, nullptr, &n, 0), PCodecFailed);
    EXPECT_EQ(PBufferDecode(in.data(), 4, &out, nullptr, 0), PCodecFailed);
    // A null input with length 0 is accepted and still yields a non-null buffer that must be
    // freed.
    ASSERT_EQ(PBufferEncode(nullptr, 0, &out, &n, 103), PCodecOk);
    EXPECT_NE(out, nullptr);
    PBufferFree(out);
    // Freeing null must be accepted, which the thread test relies on after a failed call.
    PBufferFree(nullptr);
}

// ---- Known answers -------------------------------------------------------------------------------------

TEST(PBufferCodec, Sha1KnownAnswersBothWordOrders) {
    struct Case {
        std::string message;
        const char* standard;
        const char* littleEndianWords; // from an independent implementation of the variant
    };
    const Case cases[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d", "14c20690f653fb16396e4f804c9dafb46e513d4f"},
        {std::string(100, 'a'), "7f9000257a4918d7072655ea468540cdcbd42e0c",
         "714717558c0b2bd634564b45d2f6bfc64c7c8680"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1", nullptr},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709", nullptr},
    };
    for (const Case& c : cases) {
        uint8_t digest[20];
        // The last argument selects the word order: false gives standard SHA-1, and true gives the
        // little-endian-word variant the XOR cipher's variant B uses.
        PSha1(reinterpret_cast<const uint8_t*>(c.message.data()), c.message.size(), digest, false);
        EXPECT_EQ(Hex(digest, 20), c.standard) << c.message;
        if (c.littleEndianWords) {
            PSha1(reinterpret_cast<const uint8_t*>(c.message.data()), c.message.size(), digest, true);
            EXPECT_EQ(Hex(digest, 20), c.littleEndianWords) << c.message;
        }
    }
    // 20 bytes counting 0 to 19, hashed only with the variant word order.
    Bytes counting(20);
    for (int i = 0; i < 20; ++i)
        counting[i] = static_cast<uint8_t>(i);
    uint8_t digest[20];
    PSha1(counting.data(), 20, digest, true);
    EXPECT_EQ(Hex(digest, 20), "8751b6545ba4891832f6f249c776cdfafcfa4680");
}

TEST(PBufferCodec, IdeaBlockKnownAnswers) {
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    const Case cases[] = {
        {"00010002000300040005000600070008", "0000000100020003", "11fbed2b01986de5"},
        {"00112233445566778899aabbccddeeff", "0001020304050607", "ed732271a7b39f47"},
        {"00112233445566778899aabbccddeeff", "08090a0b0c0d0e0f", "5b4b2b6719f194bf"},
        {"00000000000000000000000000000001", "0000000000000000", "c57adbde27bc26cf"},
        {"31323334353637383930313233343536", "6f7269676e6d7367", "43da094fc6379d16"},
    };
    for (const Case& c : cases) {
        uint16_t subkeys[52];
        // The Unhex temporary lives until the end of the full expression, so its data() stays
        // valid for the whole expansion into 52 subkeys.
        PIdeaExpandKey(Unhex(c.key).data(), subkeys);
        uint8_t out[8];
        PIdeaEncryptBlock(subkeys, Unhex(c.plain).data(), out);
        EXPECT_EQ(Hex(out, 8), c.cipher) << c.key;
    }
}

TEST(PBufferCodec, IdeaCipherFeedbackUsesEachCipherBlockAsTheNextRegister) {
    uint8_t key[16];
    // A null pointer for the chain fetches only the 16-byte IDEA key.
    PCodecGetKeys(nullptr, key);
    uint16_t subkeys[52];
    PIdeaExpandKey(key, subkeys);
    const Bytes plain = testutil::RandomBytes(20, 9);
    const Result enc = Encode(plain, PCodecIdea);
    ASSERT_EQ(enc.rc, PCodecOk);
    ASSERT_EQ(enc.bytes.size(), 20u);
    // The register starts at zero. Each step encrypts it, xors the next plaintext bytes with the
    // result, and the ciphertext bytes become the register.
    uint8_t reg[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    Bytes expected;
    // 20 bytes is 8 + 8 + 4, so the last step uses only the first 4 bytes of the encrypted
    // register.
    for (size_t at = 0; at < 20; at += 8) {
        PIdeaEncryptBlock(subkeys, reg, reg);
        for (size_t i = 0; i < 8 && at + i < 20; ++i) {
            expected.push_back(plain[at + i] ^ reg[i]);
            reg[i] = expected.back();
        }
    }
    EXPECT_EQ(Hex(enc.bytes), Hex(expected));
}

TEST(PBufferCodec, XorCipherBlocksAndTail) {
    uint8_t chain[20];
    PCodecGetKeys(chain, nullptr);

    // 19 and 20 bytes: the chaining value itself.
    for (uint32_t n : {19u, 20u}) {
        const Bytes in = testutil::RandomBytes(n, n);
        const Result a = Encode(in, PCodecXorA);
        const Result b = Encode(in, PCodecXorB);
        ASSERT_EQ(a.rc, PCodecOk);
        ASSERT_EQ(b.rc, PCodecOk);
        for (uint32_t i = 0; i < n; ++i) {
            EXPECT_EQ(a.bytes[i], in[i] ^ chain[i]) << n << " " << i;
            EXPECT_EQ(b.bytes[i], in[i] ^ chain[i]) << n << " " << i;
        }
    }

    // 41 bytes: block 2 under the digest of plain block 1, byte 41 under the digest of block 2.
    const Bytes in = testutil::RandomBytes(41, 41);
    for (bool variantB : {false, true}) {
        const Result r = Encode(in, variantB ? PCodecXorB : PCodecXorA);
        ASSERT_EQ(r.rc, PCodecOk);
        uint8_t d1[20], d2[20];
        // The digests use the same word order as the variant: false for A and true for B.
        PSha1(in.data(), 20, d1, variantB);
        PSha1(in.data() + 20, 20, d2, variantB);
        for (int i = 0; i < 20; ++i) {
            EXPECT_EQ(r.bytes[i], in[i] ^ chain[i]);
            EXPECT_EQ(r.bytes[20 + i], in[20 + i] ^ d1[i]);
        }
        // The lone 41st byte takes only the first byte of the digest of plain block 2.
        EXPECT_EQ(r.bytes[40], in[40] ^ d2[0]);
    }
    const Result a = Encode(in, PCodecXorA), b = Encode(in, PCodecXorB);
    // The first block uses no digest, so A and B agree there; from block 2 on, the different
    // digests make the outputs differ.
    EXPECT_TRUE(Bytes(a.bytes.begin(), a.bytes.begin() + 20) == Bytes(b.bytes.begin(), b.bytes.begin() + 20));
    EXPECT_FALSE(Bytes(a.bytes.begin() + 20, a.bytes.end()) == Bytes(b.bytes.begin() + 20, b.bytes.end()));
}

TEST(PBufferCodec, BuiltInKeysNeverChange) {
    // Pinned outputs: files written by earlier builds depend on these keys.
    EXPECT_EQ(Hex(Encode(Bytes(20, 0), PCodecXorA).bytes), "4fc344fc22527019698b6a3b889bef884e827e40");
    // With a zero register and a zero plaintext, the one IDEA block encrypted equals the IDEA
    // encryption of eight zero bytes, which is computed below and compared at the end.
    const Result idea = Encode(Bytes(8, 0), PCodecIdea);
    uint8_t key[16];
    PCodecGetKeys(nullptr, key);
    EXPECT_EQ(Hex(key, 16), "7e626ba836fb049f6961294e4871d87e");
    uint16_t subkeys[52];
    PIdeaExpandKey(key, subkeys);
    uint8_t block[8] = {};
    PIdeaEncryptBlock(subkeys, block, block);
    EXPECT_EQ(Hex(idea.bytes), Hex(block, 8));
}

// ---- Text encodings --------------------------------------------------------------------------------------

TEST(PBufferCodec, HexEncodingAndLenientDecoding) {
    // Encoding writes uppercase digits, and decoding accepts both cases.
    EXPECT_EQ(Encode(Bytes{0x00, 0xAB}, PCodecHex).bytes, FromText("00AB"));
    EXPECT_EQ(Decode(FromText("00ab"), PCodecHex).bytes, (Bytes{0x00, 0xAB}));
    EXPECT_EQ(Decode(FromText("00AB"), PCodecHex).bytes, (Bytes{0x00, 0xAB}));
    // Odd length: the call succeeds with an empty, non-null buffer rather than failing.
    const Result odd = Decode(FromText("ABC"), PCodecHex);
    EXPECT_EQ(odd.rc, PCodecOk);
    EXPECT_TRUE(odd.bytes.empty());
    EXPECT_FALSE(odd.nullOutput);
    // Not validated: a character outside the alphabet counts as 0xFF, bytes >= 0x80 included.
    EXPECT_EQ(Decode(FromText("G0"), PCodecHex).bytes, (Bytes{0xF0}));
    // The expectations fit combining the two digit values as (high << 4) | low, kept to 8 bits.
    // For "G0", 0xFF << 4 keeps 0xF0, and 0 is added. For '1' and 0xE9, 0x10 | 0xFF gives 0xFF.
    EXPECT_EQ(Decode(Bytes{'1', 0xE9}, PCodecHex).bytes, (Bytes{0xFF}));
    EXPECT_EQ(Decode(Bytes{0x80, 0xFF}, PCodecHex).bytes, (Bytes{0xFF}));
}

TEST(PBufferCodec, Base32Rfc4648Vectors) {
    const char* const vectors[][2] = {{"", ""},
                                      {"f", "MY======"},
                                      {"fo", "MZXQ===="},
                                      {"foo", "MZXW6==="},
                                      {"foob", "MZXW6YQ="},
                                      {"fooba", "MZXW6YTB"},
                                      {"foobar", "MZXW6YTBOI======"}};
    for (const auto& v : vectors) {
        const Result e = Encode(FromText(v[0]), PCodecBase32);
        EXPECT_EQ(std::string(e.bytes.begin(), e.bytes.end()), v[1]);
        EXPECT_EQ(Decode(FromText(v[1]), PCodecBase32).bytes, FromText(v[0])) << v[1];
    }
    // Lowercase letters decode like uppercase ones.
    EXPECT_EQ(Decode(FromText("mzxw6ytb"), PCodecBase32).bytes, FromText("fooba"));
    // A length that is no multiple of 8 decodes to nothing and succeeds.
    const Result bad = Decode(FromText("MZXW6YT"), PCodecBase32);
    EXPECT_EQ(bad.rc, PCodecOk);
    EXPECT_TRUE(bad.bytes.empty());
    // Bytes outside 7-bit ASCII are not in the alphabet: still 5 bytes, no fault.
    const Result high = Decode(Bytes{0xFF, 0x80, 0xC3, 0xA9, 'A', 'A', 'A', 'A'}, PCodecBase32);
    EXPECT_EQ(high.rc, PCodecOk);
    // Eight characters of any kind still give 5 bytes; only the length decides the output size.
    EXPECT_EQ(high.bytes.size(), 5u);
}

TEST(PBufferCodec, Base64Rfc4648VectorsAndStrictDecoding) {
    const char* const vectors[][2] = {{"", ""},
                                      {"f", "Zg=="},
                                      {"fo", "Zm8="},
                                      {"foo", "Zm9v"},
                                      {"foob", "Zm9vYg=="},
                                      {"fooba", "Zm9vYmE="},
                                      {"foobar", "Zm9vYmFy"}};
    for (const auto& v : vectors) {
        const Result e = Encode(FromText(v[0]), PCodecBase64);
        EXPECT_EQ(std::string(e.bytes.begin(), e.bytes.end()), v[1]);
        const Result d = Decode(FromText(v[1]), PCodecBase64);
        EXPECT_EQ(d.rc, PCodecOk) << v[1];
        EXPECT_EQ(d.bytes, FromText(v[0])) << v[1];
    }
    // Base64 is strict: each of these fails, whether for a length not a multiple of 4, padding in
    // the wrong place or amount, a space or a newline.
    const char* const malformed[] = {"Zm9", "Zg", "Z", "Zm 9", "Zg=", "Z===", "Zm9vY", "Zm=v", "Zm9\n"};
    for (const char* text : malformed) {
        const Result d = Decode(FromText(text), PCodecBase64);
        EXPECT_EQ(d.rc, PCodecFailed) << text;
        EXPECT_TRUE(d.nullOutput) << text;
    }
    // Bytes at or above 0x80 fail, unlike with the lenient hex and base32 decoders.
    EXPECT_EQ(Decode(Bytes{'Z', 'g', 0xC3, 0xA9}, PCodecBase64).rc, PCodecFailed);
    EXPECT_EQ(Decode(Bytes{0x80, 'A', 'A', 'A'}, PCodecBase64).rc, PCodecFailed);
}

// ---- Corrupt input and limits ----------------------------------------------------------------------------

TEST(PBufferCodec, CorruptAndTruncatedCompressedInputFails) {
    // The long run of x compresses well, and the distinct tail makes the end of the stream matter.
    const Bytes text = FromText(std::string(5000, 'x') + "tail of the text");
    for (PCodecMethod m : {3, 6, 100, 101, 102, 103, 104}) {
        const Result e = Encode(text, m);
        ASSERT_EQ(e.rc, PCodecOk);
        // The first half of a valid stream must fail rather than return a partial result.
        const Bytes cut(e.bytes.begin(), e.bytes.begin() + e.bytes.size() / 2);
        EXPECT_EQ(Decode(cut, m).rc, PCodecFailed) << "method " << m << " cut short";
        EXPECT_EQ(Decode(Bytes(), m).rc, PCodecFailed) << "method " << m << " empty";
        Bytes junk = testutil::RandomBytes(200, m);
        EXPECT_EQ(Decode(junk, m).rc, PCodecFailed) << "method " << m << " junk";
    }
}

TEST(PBufferCodec, DecodingStopsAtTheLimit) {
    // Encoding 1 MiB of one byte gives well under 20000 bytes, so only the limit, not the input
    // size, can stop the decoder.
    const Bytes megabyte(1 << 20, 'z');
    for (PCodecMethod m : {3, 6, 103, 104}) {
        const Result e = Encode(megabyte, m);
        ASSERT_EQ(e.rc, PCodecOk);
        ASSERT_LT(e.bytes.size(), 20000u); // a small input that expands a lot
        EXPECT_EQ(Decode(e.bytes, m, 32768).rc, PCodecFailed) << m;
        // One byte short of the real output still fails, so the check is made on the full output
        // and not just at coarse steps.
        EXPECT_EQ(Decode(e.bytes, m, (1 << 20) - 1).rc, PCodecFailed) << m;
        // The limit is inclusive: an output exactly as long as the limit succeeds.
        const Result exact = Decode(e.bytes, m, 1 << 20);
        EXPECT_EQ(exact.rc, PCodecOk) << m;
        EXPECT_TRUE(exact.bytes == megabyte) << m;
    }
    // Methods that do not expand are held to the limit as well.
    EXPECT_EQ(Decode(Bytes(100, 1), PCodecCopy, 99).rc, PCodecFailed);
    // Copy input of 100 bytes needs a limit of at least 100.
    EXPECT_EQ(Decode(Bytes(100, 1), PCodecCopy, 100).rc, PCodecOk);
    // 100 hex characters decode to 50 bytes, so a limit of 49 fails.
    EXPECT_EQ(Decode(Bytes(100, 'A'), PCodecHex, 49).rc, PCodecFailed);
}

TEST(PBufferCodec, DecodeRefusesMoreThanTheOverallLimit) {
    // One byte past the default limit; zeros compress well, so the encoded input stays small.
    const Bytes big(PCodecDecodeLimit + 1, 0);
    const Result e = Encode(big, PCodecZlib);
    ASSERT_EQ(e.rc, PCodecOk);
    uint8_t* out = nullptr;
    uint32_t n = 0;
    // PBufferDecode takes no limit and applies PCodecDecodeLimit, so this output is refused and
    // out stays null.
    EXPECT_EQ(PBufferDecode(e.bytes.data(), static_cast<uint32_t>(e.bytes.size()), &out, &n, PCodecZlib),
              PCodecFailed);
    EXPECT_EQ(out, nullptr);
}

// ---- Keys ------------------------------------------------------------------------------------------------

TEST_F(KeysFixture, OtherKeysGiveOtherOutputAndStillRoundTrip) {
    const Bytes in = testutil::RandomBytes(1000, 5);
    const Result before = Encode(in, PCodecZlibXorAIdea);
    uint8_t chain[20], key[16];
    for (int i = 0; i < 20; ++i)
        chain[i] = static_cast<uint8_t>(i * 7);
    for (int i = 0; i < 16; ++i)
        key[i] = static_cast<uint8_t>(i * 11);
    // The new keys stay in effect for every later call until PCodecResetKeys or the fixture's
    // destructor.
    PCodecSetKeys(chain, key);
    const Result after = Encode(in, PCodecZlibXorAIdea);
    EXPECT_NE(before.bytes, after.bytes);
    EXPECT_TRUE(Decode(after.bytes, PCodecZlibXorAIdea).bytes == in);
    // What the other keys wrote does not read back with the built-in keys.
    PCodecResetKeys();
    // The output decodes without an error code being checked, but it must not match the input
    // under the built-in keys.
    EXPECT_FALSE(Decode(after.bytes, PCodecZlibXorAIdea).bytes == in);
    EXPECT_TRUE(Decode(before.bytes, PCodecZlibXorAIdea).bytes == in);
}

TEST_F(KeysFixture, SettingsReplaceTheKeysAndNeverLogThem) {
    std::vector<std::string> log;
    PSettings settings;
    settings.SetLogSink(
        [](void* ctx, const char* line) { static_cast<std::vector<std::string>*>(ctx)->push_back(line); },
        &log);
    const std::string chainHex = "00112233445566778899aabbccddeeff01234567";
    const std::string keyHex = "FFEEDDCCBBAA99887766554433221100";
    // The first line has spaces around '=' and the second has none; both are accepted.
    const std::string text = "codec.xor_chain = " + chainHex + "\ncodec.idea_key=" + keyHex + "\n";
    settings.LoadText(text.data(), text.size());
    PCodecApplySettings(settings);
    uint8_t chain[20], key[16];
    PCodecGetKeys(chain, key);
    EXPECT_EQ(Hex(chain, 20), chainHex);
    // The uppercase setting reads back in lowercase only because Hex prints lowercase; the key
    // bytes are the same.
    EXPECT_EQ(Hex(key, 16), "ffeeddccbbaa99887766554433221100");
    EXPECT_TRUE(log.empty());

    // Malformed: the built-in key stays and one line names the key, never the value.
    PCodecResetKeys();
    // The chain has 39 hex digits, one short of 40, and the key starts with characters that are
    // not hex. This second LoadText supplies both keys, as the four log lines show.
    const std::string bad = "codec.xor_chain=00112233445566778899aabbccddeeff0123456\n"
                            "codec.idea_key=ZZEEDDCCBBAA99887766554433221100\n";
    settings.LoadText(bad.data(), bad.size());
    PCodecApplySettings(settings);
    uint8_t builtinChain[20], builtinKey[16];
    // The built-in keys are fetched after a reset. Applying the malformed settings again then
    // shows that both keys keep their built-in values.
    PCodecResetKeys();
    PCodecGetKeys(builtinChain, builtinKey);
    PCodecApplySettings(settings);
    PCodecGetKeys(chain, key);
    EXPECT_EQ(Hex(chain, 20), Hex(builtinChain, 20));
    EXPECT_EQ(Hex(key, 16), Hex(builtinKey, 16));
    ASSERT_EQ(log.size(), 4u); // two applications, one line per malformed key each
    EXPECT_NE(log[0].find("codec.xor_chain"), std::string::npos);
    EXPECT_NE(log[1].find("codec.idea_key"), std::string::npos);
    // No line may contain the start of either malformed value.
    for (const std::string& line : log) {
        EXPECT_EQ(line.find("0011223344"), std::string::npos) << line;
        EXPECT_EQ(line.find("ZZEEDD"), std::string::npos) << line;
    }
}

// ---- Threads ---------------------------------------------------------------------------------------------

TEST(PBufferCodec, CallsOnSeveralThreadsAgree) {
    const Bytes in = testutil::RandomBytes(50000, 77);
    // Covers the size-preserving ciphers and several compressing methods, all using the shared
    // keys.
    const PCodecMethod methods[] = {2, 5, 7, 101, 103, 100};
    std::vector<Bytes> expected;
    for (PCodecMethod m : methods)
        expected.push_back(Encode(in, m).bytes);
    // Each thread counts into its own slot, so no two threads write the same element.
    std::vector<int> failures(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread runs 3 rounds of all 6 methods, encoding the input and decoding the
        // single-threaded output, and compares both with the results from the main thread.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                for (size_t i = 0; i < sizeof methods / sizeof methods[0]; ++i) {
                    uint8_t* out = nullptr;
                    uint32_t n = 0;
                    // A failed encode stops the check before out is read, and the following
                    // PBufferFree then gets null, which the codec accepts.
                    if (PBufferEncode(in.data(), static_cast<uint32_t>(in.size()), &out, &n, methods[i]) !=
                            0 ||
                        Bytes(out, out + n) != expected[i])
                        ++failures[t];
                    PBufferFree(out);
                    if (PBufferDecode(expected[i].data(), static_cast<uint32_t>(expected[i].size()), &out, &n,
                                      methods[i]) != 0 ||
                        Bytes(out, out + n) != in)
                        ++failures[t];
                    PBufferFree(out);
                }
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
}
