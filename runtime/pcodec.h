// One-shot transformations of a block of bytes: copy, the XOR cipher with SHA-1 feedback (two
// variants), IDEA in 64-bit cipher feedback, zlib, bzip2, hex, base32, base64 and fixed chains of
// them. Each is a numbered method that travels with the data (container chunks, XML blobs).
//
// Every call is a pure function of (input, method, the two codec keys): nothing is kept between
// calls and nothing is shared, so the codec may run on several threads at once. Outputs are
// allocated with malloc and released with PBufferFree.
//
// The two keys are a built-in obfuscation, not secrecy: anyone with the program can read what it
// wrote. They can be replaced from the settings file (PCodecApplySettings), which the program does
// once at start, before any thread uses the codec.
#pragma once

#include <cstddef>
#include <cstdint>

class PSettings;

typedef int32_t PCodecMethod;
enum : PCodecMethod {
    PCodecCopy = 0,
    PCodecCopyAlt = 1,
    PCodecXorB = 2,
    PCodecBzip2 = 3,
    PCodecIdea = 5,
    PCodecZlib = 6,
    PCodecXorA = 7,
    PCodecHex = 8,
    PCodecBase32 = 9,
    PCodecBase64 = 10,
    PCodecBzip2XorBIdea = 100,
    PCodecZlibXorBIdea = 101,
    PCodecBzip2XorAIdea = 102,
    PCodecZlibXorAIdea = 103, // the container's default
    PCodecZlibBase64 = 104,   // the XML blob encoding
};

// Results of PBufferEncode and PBufferDecode.
enum : int {
    PCodecOk = 0,
    PCodecFailed = 1, // a step failed (out of memory, corrupt input, over the size limit)
    PCodecUnknownMethod = 13,
};

// The most that PBufferDecode produces; more is a failure (1).
const uint32_t PCodecDecodeLimit = 64u * 1024 * 1024;

// True for the methods listed above.
bool PCodecIsKnownMethod(PCodecMethod method);

// Clear *output and *outputLength, then store a new buffer and its length on success (0); 1 when a
// step fails, 13 for an unknown method. A null source is allowed only with length 0.
int PBufferEncode(const uint8_t* source, uint32_t length, uint8_t** output, uint32_t* outputLength,
                  PCodecMethod method);
int PBufferDecode(const uint8_t* source, uint32_t length, uint8_t** output, uint32_t* outputLength,
                  PCodecMethod method);
// Decoding that fails (1) as soon as the result would exceed maxOutput bytes; decompression never
// allocates much beyond that.
int PBufferDecodeLimited(const uint8_t* source, uint32_t length, uint8_t** output, uint32_t* outputLength,
                         PCodecMethod method, uint32_t maxOutput);
void PBufferFree(uint8_t* buffer);

// ---- The two keys ------------------------------------------------------------------------------------
enum : size_t { PCodecXorChainSize = 20, PCodecIdeaKeySize = 16 };

// Replaces the keys (null keeps one). Call before any thread uses the codec.
void PCodecSetKeys(const uint8_t* xorChain, const uint8_t* ideaKey);
// Back to the built-in keys.
void PCodecResetKeys();
void PCodecGetKeys(uint8_t* xorChain, uint8_t* ideaKey);
// Takes "codec.xor_chain" (40 hex digits) and "codec.idea_key" (32 hex digits) from the settings
// when present and well formed; a malformed value keeps the built-in key and is logged by name only.
void PCodecApplySettings(const PSettings& settings);

// ---- Building blocks (each yields a new buffer, or null on failure) ----------------------------------
// SHA-1 (FIPS 180-1) of any message. With littleEndianWords the 16 message words of each block are
// loaded least significant byte first (the variant of the XOR cipher B); all else is SHA-1.
void PSha1(const uint8_t* data, size_t length, uint8_t digest[20], bool littleEndianWords);

// IDEA block encryption (for the cipher-feedback mode and for tests).
void PIdeaExpandKey(const uint8_t key[16], uint16_t subkeys[52]);
void PIdeaEncryptBlock(const uint16_t subkeys[52], const uint8_t in[8], uint8_t out[8]);

uint8_t* PShaXorEncryptA(const uint8_t* source, uint32_t length, uint32_t* outputLength);
uint8_t* PShaXorDecryptA(const uint8_t* source, uint32_t length, uint32_t* outputLength);
uint8_t* PShaXorEncryptB(const uint8_t* source, uint32_t length, uint32_t* outputLength);
uint8_t* PShaXorDecryptB(const uint8_t* source, uint32_t length, uint32_t* outputLength);
uint8_t* PIdeaEncrypt(const uint8_t* source, uint32_t length, uint32_t* outputLength);
uint8_t* PIdeaDecrypt(const uint8_t* source, uint32_t length, uint32_t* outputLength);
uint8_t* PZlibCompress(const uint8_t* source, uint32_t length, uint32_t* outputLength);
uint8_t* PZlibUncompress(const uint8_t* source, uint32_t length, uint32_t* outputLength, uint32_t maxOutput);
uint8_t* PBzip2Compress(const uint8_t* source, uint32_t length, uint32_t* outputLength);
uint8_t* PBzip2Decompress(const uint8_t* source, uint32_t length, uint32_t* outputLength, uint32_t maxOutput);
// The text encoders add at least 10 zero bytes after the text (not counted), so the output is
// also a NUL-terminated text.
uint8_t* PHexEncode(const uint8_t* source, uint32_t length, uint32_t* outputLength);
uint8_t* PHexDecode(const uint8_t* source, uint32_t length, uint32_t* outputLength);
uint8_t* PBase32Encode(const uint8_t* source, uint32_t length, uint32_t* outputLength);
uint8_t* PBase32Decode(const uint8_t* source, uint32_t length, uint32_t* outputLength);
uint8_t* PBase64Encode(const uint8_t* source, uint32_t length, uint32_t* outputLength);
uint8_t* PBase64Decode(const uint8_t* source, uint32_t length, uint32_t* outputLength);
