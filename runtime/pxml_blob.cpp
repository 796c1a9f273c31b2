// Byte blobs stored as encoded text in a child element.
#include <cstring>

#include "runtime/pcodec.h"
#include "runtime/pfile.h"
#include "runtime/pxml.h"

bool PXml::SetChildBlob(PXmlNode parent, PXmlText name, const PMemoryBuffer& data) {
    return SetChildBlob(parent, name, data.GetData(), data.GetSize());
}

bool PXml::SetChildBlob(PXmlNode parent, PXmlText name, PFileMemoryBuffer* file) {
    if (!file || !file->IsOpen()) return false;
    int64_t size = 0;
    if (file->GetSize(size) != PFileOk || size < 0 || uint64_t(size) > 0xFFFFFFFFu) return false;
    return SetChildBlob(parent, name, file->GetData(), uint32_t(size));
}

// Fails on a null parent; a null data pointer is accepted only for an empty blob. The bytes are
// stored with the zlib-plus-base64 method, and that method's number is written beside them.
bool PXml::SetChildBlob(PXmlNode parent, PXmlText name, const void* data, uint32_t size) {
    if (!parent || (!data && size != 0)) return false;
    uint8_t* encoded = nullptr;
    uint32_t encodedSize = 0;
    // Encoded first: a blob that cannot be encoded leaves the document as it was.
    if (PBufferEncode(static_cast<const uint8_t*>(data), size, &encoded, &encodedSize, PCodecZlibBase64) !=
        PCodecOk)
        return false;
    // The length is passed explicitly, and the text is copied into the string before the encoder's
    // buffer is freed.
    PNarrowString text(reinterpret_cast<const char*>(encoded), encodedSize);
    PBufferFree(encoded);

    // The element is built detached from the parent, so any failed attribute or text step only
    // deletes the new element.
    PXmlNode element = CreateElement(name);
    if (!element) return false;
    bool ok = SetAttrUtf8(element, AsciiText("data_blob_size", u"data_blob_size"), FormatUnsigned(size));
    ok = ok &&
         SetAttrUtf8(element, AsciiText("encoding_type", u"encoding_type"), FormatSigned(PCodecZlibBase64));
    ok = ok && SetElementTextUtf8(element, text.GetBuffer()) != nullptr;
    if (!ok) {
        DeleteNode(element);
        return false;
    }
    // Existing children with this name are removed only once the replacement is complete.
    RemoveChildren(parent, name);
    if (!AppendChild(parent, element)) {
        DeleteNode(element);
        return false;
    }
    return true;
}

// Returns the declared size from the attribute without decoding or checking the text.
uint32_t PXml::GetChildBlobSize(PXmlNode parent, PXmlText name) {
    return GetAttrUInt32(FindChildElement(parent, name), AsciiText("data_blob_size", u"data_blob_size"));
}

// The outputs are cleared first, so every failure leaves a null pointer and zero. On success the
// caller owns the bytes and frees them with PBufferFree.
bool PXml::DecodeChildBlob(PXmlNode parent, PXmlText name, uint8_t** bytes, uint32_t* size) {
    *bytes = nullptr;
    *size = 0;
    if (!parent) return false;
    // A missing child reads as an empty text with method 0 and size 0: zero bytes.
    PXmlNode child = FindChildElement(parent, name);
    const uint32_t declared = GetAttrUInt32(child, AsciiText("data_blob_size", u"data_blob_size"));
    const PCodecMethod method = GetAttrInt32(child, AsciiText("encoding_type", u"encoding_type"));
    const char* text = child ? GetElementTextUtf8(child) : "";
    if (!text) text = "";
    const size_t length = std::strlen(text);
    // The decoder takes a 32-bit length, so longer texts are refused rather than truncated.
    if (length > 0xFFFFFFFFu) return false;
    uint8_t* decoded = nullptr;
    uint32_t decodedSize = 0;
    // The declared size bounds the work: a text that would expand beyond it fails early.
    if (PBufferDecodeLimited(reinterpret_cast<const uint8_t*>(text), uint32_t(length), &decoded, &decodedSize,
                             method, declared) != PCodecOk)
        return false;
    // This also rejects a text that decodes to fewer bytes than declared, for example 80 bytes
    // against a declared 100.
    if (decodedSize != declared) {
        PBufferFree(decoded);
        return false;
    }
    *bytes = decoded;
    *size = decodedSize;
    return true;
}

bool PXml::GetChildBlob(PXmlNode parent, PXmlText name, void* destination, uint32_t capacity) {
    uint8_t* bytes;
    uint32_t size;
    if (!DecodeChildBlob(parent, name, &bytes, &size)) return false;
    // Fails when the blob exceeds the capacity; a null destination is accepted only for an empty
    // blob. The decoded copy is freed either way.
    const bool ok = size <= capacity && (size == 0 || destination);
    if (ok && size) std::memcpy(destination, bytes, size);
    PBufferFree(bytes);
    return ok;
}

bool PXml::GetChildBlob(PXmlNode parent, PXmlText name, PMemoryBuffer& data) {
    uint8_t* bytes;
    uint32_t size;
    // Decoded before the buffer is sized, so a false size attribute cannot make it allocate.
    if (!DecodeChildBlob(parent, name, &bytes, &size)) return false;
    unsigned char* block = data.Allocate(size);
    if (block && size) std::memcpy(block, bytes, size);
    PBufferFree(bytes);
    // Success depends on the allocation returning a block, even for an empty blob.
    return block != nullptr;
}

bool PXml::GetChildBlob(PXmlNode parent, PXmlText name, PFileMemoryBuffer* file) {
    if (!file || !parent) return false;
    uint8_t* bytes;
    uint32_t size;
    if (!DecodeChildBlob(parent, name, &bytes, &size)) return false;
    // A closed file is opened read-write with an empty path and always created. It is then sized
    // to the blob and rewound, so the caller reads from its start.
    bool ok = file->IsOpen() ||
              file->Open(PWideString(), PFileAccessRead | PFileAccessWrite, PFileCreateAlways) == PFileOk;
    ok = ok && file->SetSize(size) == PFileOk;
    if (ok && size) std::memcpy(file->GetData(), bytes, size);
    PBufferFree(bytes);
    return ok && file->Seek(0, PFileSeekStart) == PFileOk;
}
