// XML documents: one interface (PXml) over two back-ends, PXmlTinyXml (reads and writes) and
// PXmlPugiXml (reads only). Typed values live in child elements and attributes as decimal text;
// byte blobs are stored as zlib + base64 text (codec method 104). Both back-ends hold UTF-8; every
// text that crosses the interface is converted from and to the encoding chosen per document.
//
// Handles (PXmlNode, PXmlAttribute) are opaque pointers into the back-end; null means "none", and
// every operation accepts null and then answers its empty result (null, false, 0 or "").
//
// Returned texts live in rings of 20 strings per document (or, in UTF-8 mode, in the back-end's
// own storage): one stays valid until 20 more conversions of its kind were made on the same
// document, or until its node changes. Copy what you keep longer.
//
// No locks: one thread at a time per document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_set>

#include "runtime/pcontainers.h"
#include "runtime/pstring.h"

class PFile;
class PFileMemoryBuffer;
class TiXmlDocument;
namespace pugi {
class xml_document;
}

// The encoding of the texts a document takes and returns, fixed at construction.
enum PXmlStringMode : int32_t {
    PXmlStringModeLatin1 = 0, // 8-bit, one byte per character
    PXmlStringModeAnsi = 1,   // 8-bit, Windows-1252
    PXmlStringModeWide = 2,   // UTF-16 (what the application uses)
    PXmlStringModeUtf8 = 3,   // UTF-8, passed through (must be well formed)
};

// How SaveToFile and SaveToPath write the document.
enum PXmlCrypt : int32_t {
    PXmlCryptPlain = 0,      // the printed document
    PXmlCryptZlib = 1,       // a container with codec method 6
    PXmlCryptEnciphered = 2, // a container with codec method 103
};

// Why the last load refused a document whose bytes it could read (set by the read-only back-end).
enum PXmlLoadProblemKind : int32_t {
    PXmlLoadProblemNone = 0,        // loaded, or failed otherwise (unreadable, not well formed)
    PXmlLoadProblemBadText = 1,     // a byte that is not text in the encoding read (`encoding`, `line`)
    PXmlLoadProblemUnsupported = 2, // the declaration names an encoding that is not read (`encoding`)
};

struct PXmlLoadProblem {
    PXmlLoadProblemKind kind = PXmlLoadProblemNone;
    // The encoding as the file names it (at most 64 characters), or the one it was read in.
    PNarrowString encoding;
    // The line (from 1) of the first bad byte.
    uint32_t line = 0;
};

typedef struct PXmlNodeHandle* PXmlNode;
typedef struct PXmlAttributeHandle* PXmlAttribute;

// A text in a document's string mode: UTF-16 in mode 2, 8-bit in the others. An argument of the
// other kind than the document's mode counts as no text (null).
class PXmlText {
public:
    PXmlText() : text_(nullptr), wide_(false) {}
    PXmlText(std::nullptr_t) : text_(nullptr), wide_(false) {}
    PXmlText(const PWChar* text) : text_(text), wide_(true) {}
    PXmlText(const char* text) : text_(text), wide_(false) {}
    PXmlText(const PWideString& text) : text_(text.GetBuffer()), wide_(true) {}
    PXmlText(const PNarrowString& text) : text_(text.GetBuffer()), wide_(false) {}

    bool IsNull() const { return text_ == nullptr; }
    bool IsWide() const { return wide_; }
    // The text; "" when it is null or of the other kind.
    const PWChar* Wide() const { return wide_ && text_ ? static_cast<const PWChar*>(text_) : u""; }
    const char* Narrow() const { return !wide_ && text_ ? static_cast<const char*>(text_) : ""; }
    // The pointer itself (null when null or of the other kind).
    const PWChar* RawWide() const { return wide_ ? static_cast<const PWChar*>(text_) : nullptr; }
    const char* RawNarrow() const { return wide_ ? nullptr : static_cast<const char*>(text_); }

private:
    const void* text_;
    bool wide_;
};

class PXml {
public:
    enum : uint32_t { RingSize = 20 };

    explicit PXml(PXmlStringMode mode);
    virtual ~PXml();
    PXml(const PXml&) = delete;
    PXml& operator=(const PXml&) = delete;

    PXmlStringMode GetStringMode() const { return mode_; }
    // What made the last load fail, when it was the text's encoding.
    const PXmlLoadProblem& GetLoadProblem() const { return loadProblem_; }

    // Text of the mode -> UTF-8: null for null (and for a text of the wrong kind, or ill-formed
    // UTF-8 in mode 3); mode 3 returns the text itself, the others convert into the next narrow
    // ring slot.
    const char* ToBackend(PXmlText text);
    // UTF-8 -> text of the mode: null for null; mode 3 returns the text itself, modes 0 and 1
    // convert into the next narrow ring slot, mode 2 into the next wide ring slot.
    PXmlText FromBackend(const char* utf8);

    // ---- Document (the back-ends) ----------------------------------------------------------------
    // Every load drops the current document first, so a failed load leaves the object empty.
    // Loading from a file or path reads through an enciphered container when the file holds one.
    virtual bool LoadFromFile(PFile* file);
    virtual bool LoadFromPath(const PWideString& path);
    virtual bool LoadFromText(const PWideString& text);
    virtual bool LoadFromTextA(const PNarrowString& utf8) = 0;
    // Parses `size` bytes held in memory as a plain document (no container detection), zero bytes
    // and all: the form for a file read whole, whose own encoding decides (UTF-16 holds zeros).
    bool LoadFromBytes(const void* data, size_t size);
    // crypt is a PXmlCrypt; other values fail. The caller keeps and closes the file.
    virtual bool SaveToFile(PFile* file, int crypt) = 0;
    // Creates (or truncates) the file; false when any write or the close failed.
    virtual bool SaveToPath(const PWideString& path, int crypt) = 0;
    virtual bool ToText(PWideString& out) = 0;
    virtual bool ToTextA(PNarrowString& out) = 0;
    // By path (a text of the mode), without container detection; saving is always plain.
    virtual bool LoadFileNative(PXmlText path);
    virtual bool SaveFileNative(PXmlText path) = 0;
    // Drops the document and starts an empty one with an XML declaration.
    virtual bool New() = 0;
    // Drops the document (and every element or attribute created but never linked into it).
    virtual void Clear() = 0;
    virtual bool HasDocument() const = 0;

    // ---- Elements --------------------------------------------------------------------------------
    virtual PXmlNode GetRootElement() = 0;
    // Adds the root element; a document that has one already keeps it and returns it.
    virtual PXmlNode CreateRootElement(PXmlText name) = 0;
    // A new element that is not linked anywhere yet (link it with AppendChild).
    virtual PXmlNode CreateElement(PXmlText name) = 0;
    // Unlinks the node from its parent, if any, and deletes it with its subtree.
    virtual bool DeleteNode(PXmlNode node) = 0;
    // A deep copy, not linked anywhere.
    virtual PXmlNode CloneNode(PXmlNode node) = 0;
    // The first child node with the name, when that node is an element.
    virtual PXmlNode FindChildElement(PXmlNode parent, PXmlText name) = 0;
    // The first child node when it is an element (PXmlTinyXml), the first child node (PXmlPugiXml).
    virtual PXmlNode FirstChildElement(PXmlNode parent) = 0;
    virtual PXmlNode NextSiblingElement(PXmlNode parent, PXmlNode element) = 0;
    virtual PXmlText GetElementName(PXmlNode element) = 0;
    // The value of the first text child, "" when there is none.
    virtual PXmlText GetElementText(PXmlNode element) = 0;
    virtual double GetElementTextAsDouble(PXmlNode element);
    // The setters of names, texts and values return the stored text, or a null text (IsNull) when
    // nothing was changed.
    virtual PXmlText SetElementName(PXmlNode element, PXmlText name) = 0;
    // Sets the first text child, or appends one when there is none.
    virtual PXmlText SetElementText(PXmlNode element, PXmlText text) = 0;
    virtual PXmlText SetElementTextDouble(PXmlNode element, double value);
    // A new element appended as the parent's last child.
    virtual PXmlNode AddChildElement(PXmlNode parent, PXmlText name) = 0;
    virtual PXmlNode AddChildElementWithText(PXmlNode parent, PXmlText name, PXmlText text);
    // Links an unlinked node (from CreateElement or CloneNode) as the parent's last child; null for
    // a node that is linked already or would become its own ancestor.
    virtual PXmlNode AppendChild(PXmlNode parent, PXmlNode node) = 0;
    virtual void RemoveNode(PXmlNode node);
    // Removes the first child element with the name.
    virtual void RemoveChildElement(PXmlNode parent, PXmlText name);
    // As GetElementText and SetElementText, in UTF-8 whatever the mode.
    virtual const char* GetElementTextUtf8(PXmlNode element) = 0;
    virtual const char* SetElementTextUtf8(PXmlNode element, const char* utf8) = 0;

    // ---- Attributes ------------------------------------------------------------------------------
    // Links an attribute from CreateAttribute to the element and returns the element's attribute,
    // which is the handle to use from then on: the one passed in is consumed. An attribute of the
    // same name takes the new value.
    virtual PXmlAttribute LinkAttribute(PXmlNode element, PXmlAttribute attribute) = 0;
    // Adds the attribute (an existing one of the same name takes the value: an element never holds
    // two attributes of one name).
    virtual PXmlAttribute AddAttribute(PXmlNode element, PXmlText name, PXmlText value) = 0;
    virtual void RemoveAttribute(PXmlNode element, PXmlText name) = 0;
    virtual int GetAttributeCount(PXmlNode element) = 0;
    virtual PXmlAttribute GetAttributeAt(PXmlNode element, int index) = 0;
    virtual PXmlAttribute FindAttribute(PXmlNode element, PXmlText name) = 0;
    virtual PXmlText GetAttributeValueAt(PXmlNode element, int index);
    virtual PXmlText GetAttributeValue(PXmlNode element, PXmlText name);
    // A new attribute not linked to any element (link it with LinkAttribute).
    virtual PXmlAttribute CreateAttribute(PXmlText name, PXmlText value) = 0;
    // Deletes an attribute that is not linked; false for a linked one (use RemoveAttribute).
    virtual bool DeleteAttribute(PXmlAttribute attribute) = 0;
    virtual PXmlText GetAttributeName(PXmlAttribute attribute) = 0;
    virtual PXmlText GetAttributeValueOf(PXmlAttribute attribute) = 0;
    virtual PXmlText SetAttributeName(PXmlAttribute attribute, PXmlText name) = 0;
    virtual PXmlText SetAttributeValue(PXmlAttribute attribute, PXmlText value) = 0;

    // ---- Typed child values --------------------------------------------------------------------
    // The value is the text of the child element `name` of `parent`. Integers are decimal text read
    // as a signed 64-bit number of which the requested width keeps the low bits (300 as UInt8 is
    // 44); doubles have six decimals; booleans are "yes" and "no" (only "yes" reads as true).
    // Queries write the value only when the child exists; getters give 0, 0.0, false or "" then.
    // Setters remove every child of that name and append one new child: the value moves last.
    // UTF-16 texts, string lists and numbers behave alike in every string mode.
    virtual bool QueryChildText(PXmlNode parent, PXmlText name, PWideString& value);
    // Copies the text with its terminator; false (nothing written) when the child is missing or
    // the text does not fit in `capacity` units.
    virtual bool QueryChildText(PXmlNode parent, PXmlText name, PWChar* buffer, size_t capacity);
    virtual bool QueryChildInt8(PXmlNode parent, PXmlText name, int8_t* value);
    virtual bool QueryChildUInt8(PXmlNode parent, PXmlText name, uint8_t* value);
    virtual bool QueryChildInt16(PXmlNode parent, PXmlText name, int16_t* value);
    virtual bool QueryChildUInt16(PXmlNode parent, PXmlText name, uint16_t* value);
    virtual bool QueryChildInt32(PXmlNode parent, PXmlText name, int32_t* value);
    virtual bool QueryChildUInt32(PXmlNode parent, PXmlText name, uint32_t* value);
    virtual bool QueryChildInt64(PXmlNode parent, PXmlText name, int64_t* value);
    virtual bool QueryChildUInt64(PXmlNode parent, PXmlText name, uint64_t* value);
    virtual bool QueryChildDouble(PXmlNode parent, PXmlText name, double* value);
    virtual bool QueryChildBool(PXmlNode parent, PXmlText name, bool* value);
    // The texts of all child elements of the child, in order, whatever their names. The list is
    // emptied first.
    virtual bool QueryChildStringList(PXmlNode parent, PXmlText name, PStringArray& list);
    virtual PXmlText GetChildText(PXmlNode parent, PXmlText name);
    virtual int8_t GetChildInt8(PXmlNode parent, PXmlText name);
    virtual uint8_t GetChildUInt8(PXmlNode parent, PXmlText name);
    virtual int16_t GetChildInt16(PXmlNode parent, PXmlText name);
    virtual uint16_t GetChildUInt16(PXmlNode parent, PXmlText name);
    virtual int32_t GetChildInt32(PXmlNode parent, PXmlText name);
    virtual uint32_t GetChildUInt32(PXmlNode parent, PXmlText name);
    virtual int64_t GetChildInt64(PXmlNode parent, PXmlText name);
    virtual uint64_t GetChildUInt64(PXmlNode parent, PXmlText name);
    virtual double GetChildDouble(PXmlNode parent, PXmlText name);
    virtual bool GetChildBool(PXmlNode parent, PXmlText name);
    virtual PStringArray GetChildStringList(PXmlNode parent, PXmlText name);
    // The setters return the new child, null when nothing was written.
    virtual PXmlNode SetChildText(PXmlNode parent, PXmlText name, PXmlText text);
    virtual PXmlNode SetChildInt8(PXmlNode parent, PXmlText name, int8_t value);
    virtual PXmlNode SetChildUInt8(PXmlNode parent, PXmlText name, uint8_t value);
    virtual PXmlNode SetChildInt16(PXmlNode parent, PXmlText name, int16_t value);
    virtual PXmlNode SetChildUInt16(PXmlNode parent, PXmlText name, uint16_t value);
    virtual PXmlNode SetChildInt32(PXmlNode parent, PXmlText name, int32_t value);
    virtual PXmlNode SetChildUInt32(PXmlNode parent, PXmlText name, uint32_t value);
    virtual PXmlNode SetChildInt64(PXmlNode parent, PXmlText name, int64_t value);
    virtual PXmlNode SetChildUInt64(PXmlNode parent, PXmlText name, uint64_t value);
    virtual PXmlNode SetChildDouble(PXmlNode parent, PXmlText name, double value);
    virtual PXmlNode SetChildBool(PXmlNode parent, PXmlText name, bool value);
    // One child "item" per string.
    virtual PXmlNode SetChildStringList(PXmlNode parent, PXmlText name, const PStringArray& list);
    // Removes every child element with the name.
    virtual void RemoveChildren(PXmlNode parent, PXmlText name);

    // ---- Blobs ------------------------------------------------------------------------------------
    // A blob is a child element `name` with the attributes "data_blob_size" (bytes before encoding)
    // and "encoding_type" (the codec method, 104 when written) and the encoded bytes as its text.
    // Writing replaces every child of that name; when encoding fails nothing is changed.
    virtual bool SetChildBlob(PXmlNode parent, PXmlText name, const PMemoryBuffer& data);
    // The memory file's bytes (it must be open and below 4 GiB).
    virtual bool SetChildBlob(PXmlNode parent, PXmlText name, PFileMemoryBuffer* file);
    virtual bool SetChildBlob(PXmlNode parent, PXmlText name, const void* data, uint32_t size);
    // Reading decodes with the stored method, producing at most the stored size; a text that does
    // not decode, or decodes to another size, gives false and leaves the destination unchanged.
    // A missing blob reads as 0 bytes.
    virtual bool GetChildBlob(PXmlNode parent, PXmlText name, PMemoryBuffer& data);
    // Opens the memory file when closed (read and write, create always), sets its size to the
    // blob's and seeks it to 0.
    virtual bool GetChildBlob(PXmlNode parent, PXmlText name, PFileMemoryBuffer* file);
    // False when the blob is larger than `capacity` bytes.
    virtual bool GetChildBlob(PXmlNode parent, PXmlText name, void* destination, uint32_t capacity);
    // The stored "data_blob_size"; 0 when missing.
    virtual uint32_t GetChildBlobSize(PXmlNode parent, PXmlText name);

    // ---- Typed attribute values ------------------------------------------------------------------
    // The same formats as the child values, in the attribute `name` of `element`.
    // Copies the value with its terminator; false (nothing written) when missing or too long.
    virtual bool QueryAttrText(PXmlNode element, PXmlText name, PWChar* buffer, size_t capacity);
    virtual bool QueryAttrInt8(PXmlNode element, PXmlText name, int8_t* value);
    virtual bool QueryAttrUInt8(PXmlNode element, PXmlText name, uint8_t* value);
    virtual bool QueryAttrInt16(PXmlNode element, PXmlText name, int16_t* value);
    virtual bool QueryAttrUInt16(PXmlNode element, PXmlText name, uint16_t* value);
    virtual bool QueryAttrInt32(PXmlNode element, PXmlText name, int32_t* value);
    virtual bool QueryAttrUInt32(PXmlNode element, PXmlText name, uint32_t* value);
    virtual bool QueryAttrInt64(PXmlNode element, PXmlText name, int64_t* value);
    virtual bool QueryAttrUInt64(PXmlNode element, PXmlText name, uint64_t* value);
    virtual bool QueryAttrDouble(PXmlNode element, PXmlText name, double* value);
    virtual bool QueryAttrBool(PXmlNode element, PXmlText name, bool* value);
    virtual PXmlText GetAttrText(PXmlNode element, PXmlText name);
    virtual int8_t GetAttrInt8(PXmlNode element, PXmlText name);
    virtual uint8_t GetAttrUInt8(PXmlNode element, PXmlText name);
    virtual int16_t GetAttrInt16(PXmlNode element, PXmlText name);
    virtual uint16_t GetAttrUInt16(PXmlNode element, PXmlText name);
    virtual int32_t GetAttrInt32(PXmlNode element, PXmlText name);
    virtual uint32_t GetAttrUInt32(PXmlNode element, PXmlText name);
    virtual int64_t GetAttrInt64(PXmlNode element, PXmlText name);
    virtual uint64_t GetAttrUInt64(PXmlNode element, PXmlText name);
    virtual double GetAttrDouble(PXmlNode element, PXmlText name);
    virtual bool GetAttrBool(PXmlNode element, PXmlText name);
    // The setters return the attribute, null when nothing was written.
    virtual PXmlAttribute SetAttr(PXmlNode element, PXmlText name, PXmlText text);
    virtual PXmlAttribute SetAttrInt8(PXmlNode element, PXmlText name, int8_t value);
    virtual PXmlAttribute SetAttrUInt8(PXmlNode element, PXmlText name, uint8_t value);
    virtual PXmlAttribute SetAttrInt16(PXmlNode element, PXmlText name, int16_t value);
    virtual PXmlAttribute SetAttrUInt16(PXmlNode element, PXmlText name, uint16_t value);
    virtual PXmlAttribute SetAttrInt32(PXmlNode element, PXmlText name, int32_t value);
    virtual PXmlAttribute SetAttrUInt32(PXmlNode element, PXmlText name, uint32_t value);
    virtual PXmlAttribute SetAttrInt64(PXmlNode element, PXmlText name, int64_t value);
    virtual PXmlAttribute SetAttrUInt64(PXmlNode element, PXmlText name, uint64_t value);
    virtual PXmlAttribute SetAttrDouble(PXmlNode element, PXmlText name, double value);
    virtual PXmlAttribute SetAttrBool(PXmlNode element, PXmlText name, bool value);

protected:
    // Reads the document from the current position of an open file (plain or container) to its
    // end, for the loads from a file, a path and a native path.
    virtual bool LoadFromOpenFile(PFile* file) = 0;
    // An attribute's value in UTF-8 ("" for null), and setting it from UTF-8 (false when nothing
    // was changed).
    virtual const char* GetAttributeValueUtf8(PXmlAttribute attribute) = 0;
    virtual bool SetAttributeValueUtf8(PXmlAttribute attribute, const char* utf8) = 0;

    void SetLoadProblem(const PXmlLoadProblem& problem) { loadProblem_ = problem; }

    // "" in the mode's kind.
    PXmlText EmptyText() const;
    // A null conversion result becomes "" in the mode's kind.
    PXmlText OrEmpty(PXmlText text) const { return text.IsNull() ? EmptyText() : text; }

private:
    // The UTF-8 text of the child element, null when there is no such child.
    const char* ChildUtf8(PXmlNode parent, PXmlText name);
    const char* AttrUtf8(PXmlNode element, PXmlText name);
    bool ReadInt(const char* utf8, int64_t* value);
    bool ReadDouble(const char* utf8, double* value);
    // Replaces the children `name` of parent by one holding the UTF-8 text.
    PXmlNode SetChildUtf8(PXmlNode parent, PXmlText name, const char* utf8);
    PXmlAttribute SetAttrUtf8(PXmlNode element, PXmlText name, const char* utf8);
    PXmlNode SetChildSigned(PXmlNode parent, PXmlText name, int64_t value);
    PXmlNode SetChildUnsigned(PXmlNode parent, PXmlText name, uint64_t value);
    PXmlAttribute SetAttrSigned(PXmlNode element, PXmlText name, int64_t value);
    PXmlAttribute SetAttrUnsigned(PXmlNode element, PXmlText name, uint64_t value);
    // A decimal or double value as UTF-8 text in the scratch string.
    const char* FormatSigned(int64_t value);
    const char* FormatUnsigned(uint64_t value);
    const char* FormatDouble(double value);
    // An ASCII name in the mode's kind (UTF-16 in mode 2).
    PXmlText AsciiText(const char* ascii, const PWChar* wide) const;
    // The blob's decoded bytes (PBufferFree them), false when it does not decode to its size.
    bool DecodeChildBlob(PXmlNode parent, PXmlText name, uint8_t** bytes, uint32_t* size);

    PNarrowString& NextNarrow();
    PWideString& NextWide();

    PNarrowString narrowRing_[RingSize];
    PWideString wideRing_[RingSize];
    int32_t narrowIndex_;
    int32_t wideIndex_;
    PXmlStringMode mode_;
    PXmlLoadProblem loadProblem_;
    PWideString scratchWide_;
    PNarrowString scratchNarrow_;
};

// Reads and writes through TinyXML. Text is kept as written (white space is not condensed).
// Documents nested deeper than MaxDepth elements, or with more than MaxAttributes attributes on
// one element, are refused when loading: the parser recurses per level and looks attributes up
// one by one.
class PXmlTinyXml : public PXml {
public:
    enum : uint32_t { MaxDepth = 1000, MaxAttributes = 4096 };

    explicit PXmlTinyXml(PXmlStringMode mode);
    ~PXmlTinyXml() override;

    bool LoadFromTextA(const PNarrowString& utf8) override;
    bool SaveToFile(PFile* file, int crypt) override;
    bool SaveToPath(const PWideString& path, int crypt) override;
    bool ToText(PWideString& out) override;
    bool ToTextA(PNarrowString& out) override;
    bool SaveFileNative(PXmlText path) override;
    bool New() override;
    void Clear() override;
    bool HasDocument() const override { return document_ != nullptr; }

    PXmlNode GetRootElement() override;
    PXmlNode CreateRootElement(PXmlText name) override;
    PXmlNode CreateElement(PXmlText name) override;
    bool DeleteNode(PXmlNode node) override;
    PXmlNode CloneNode(PXmlNode node) override;
    PXmlNode FindChildElement(PXmlNode parent, PXmlText name) override;
    PXmlNode FirstChildElement(PXmlNode parent) override;
    PXmlNode NextSiblingElement(PXmlNode parent, PXmlNode element) override;
    PXmlText GetElementName(PXmlNode element) override;
    PXmlText GetElementText(PXmlNode element) override;
    PXmlText SetElementName(PXmlNode element, PXmlText name) override;
    PXmlText SetElementText(PXmlNode element, PXmlText text) override;
    PXmlNode AddChildElement(PXmlNode parent, PXmlText name) override;
    PXmlNode AppendChild(PXmlNode parent, PXmlNode node) override;
    const char* GetElementTextUtf8(PXmlNode element) override;
    const char* SetElementTextUtf8(PXmlNode element, const char* utf8) override;

    PXmlAttribute LinkAttribute(PXmlNode element, PXmlAttribute attribute) override;
    PXmlAttribute AddAttribute(PXmlNode element, PXmlText name, PXmlText value) override;
    void RemoveAttribute(PXmlNode element, PXmlText name) override;
    int GetAttributeCount(PXmlNode element) override;
    PXmlAttribute GetAttributeAt(PXmlNode element, int index) override;
    PXmlAttribute FindAttribute(PXmlNode element, PXmlText name) override;
    PXmlAttribute CreateAttribute(PXmlText name, PXmlText value) override;
    bool DeleteAttribute(PXmlAttribute attribute) override;
    PXmlText GetAttributeName(PXmlAttribute attribute) override;
    PXmlText GetAttributeValueOf(PXmlAttribute attribute) override;
    PXmlText SetAttributeName(PXmlAttribute attribute, PXmlText name) override;
    PXmlText SetAttributeValue(PXmlAttribute attribute, PXmlText value) override;

protected:
    bool LoadFromOpenFile(PFile* file) override;
    const char* GetAttributeValueUtf8(PXmlAttribute attribute) override;
    bool SetAttributeValueUtf8(PXmlAttribute attribute, const char* utf8) override;

private:
    // Parses the bytes (not NUL-terminated) as the document.
    bool LoadBytes(const char* data, size_t size);
    // The printed document.
    bool Print(PNarrowString& out);
    // Writes the printed document into the file, plainly or through a container.
    bool WriteTo(PFile* file, int crypt);

    TiXmlDocument* document_;
    // Elements and attributes created but not linked: deleted with the document.
    std::unordered_set<void*> unlinkedNodes_;
    std::unordered_set<void*> unlinkedAttributes_;
};

// Reads through pugixml (its default parse options, and a text made only of white space is kept
// when it is an element's only content); every writing operation does nothing and answers null or
// false. The parsed text buffer lives as long as the document.
//
// The text must be what it says it is: UTF-8 unless the declaration names ISO-8859-1 (Latin-1) or
// windows-1252, or a byte-order mark says UTF-16 or UTF-32. A byte that is not text in that
// encoding, or any other declared encoding, fails the load (GetLoadProblem says which): nothing is
// read altered. A character reference to a surrogate reads as U+FFFD.
class PXmlPugiXml : public PXml {
public:
    explicit PXmlPugiXml(PXmlStringMode mode);
    ~PXmlPugiXml() override;

    bool LoadFromTextA(const PNarrowString& utf8) override;
    bool SaveToFile(PFile* file, int crypt) override;
    bool SaveToPath(const PWideString& path, int crypt) override;
    bool ToText(PWideString& out) override;
    bool ToTextA(PNarrowString& out) override;
    bool SaveFileNative(PXmlText path) override;
    bool New() override;
    void Clear() override;
    bool HasDocument() const override { return parser_ != nullptr; }

    PXmlNode GetRootElement() override;
    PXmlNode CreateRootElement(PXmlText name) override;
    PXmlNode CreateElement(PXmlText name) override;
    bool DeleteNode(PXmlNode node) override;
    PXmlNode CloneNode(PXmlNode node) override;
    PXmlNode FindChildElement(PXmlNode parent, PXmlText name) override;
    PXmlNode FirstChildElement(PXmlNode parent) override;
    PXmlNode NextSiblingElement(PXmlNode parent, PXmlNode element) override;
    PXmlText GetElementName(PXmlNode element) override;
    PXmlText GetElementText(PXmlNode element) override;
    PXmlText SetElementName(PXmlNode element, PXmlText name) override;
    PXmlText SetElementText(PXmlNode element, PXmlText text) override;
    PXmlNode AddChildElement(PXmlNode parent, PXmlText name) override;
    PXmlNode AppendChild(PXmlNode parent, PXmlNode node) override;
    const char* GetElementTextUtf8(PXmlNode element) override;
    const char* SetElementTextUtf8(PXmlNode element, const char* utf8) override;

    PXmlAttribute LinkAttribute(PXmlNode element, PXmlAttribute attribute) override;
    PXmlAttribute AddAttribute(PXmlNode element, PXmlText name, PXmlText value) override;
    void RemoveAttribute(PXmlNode element, PXmlText name) override;
    int GetAttributeCount(PXmlNode element) override;
    PXmlAttribute GetAttributeAt(PXmlNode element, int index) override;
    PXmlAttribute FindAttribute(PXmlNode element, PXmlText name) override;
    PXmlAttribute CreateAttribute(PXmlText name, PXmlText value) override;
    bool DeleteAttribute(PXmlAttribute attribute) override;
    PXmlText GetAttributeName(PXmlAttribute attribute) override;
    PXmlText GetAttributeValueOf(PXmlAttribute attribute) override;
    PXmlText SetAttributeName(PXmlAttribute attribute, PXmlText name) override;
    PXmlText SetAttributeValue(PXmlAttribute attribute, PXmlText value) override;

protected:
    bool LoadFromOpenFile(PFile* file) override;
    const char* GetAttributeValueUtf8(PXmlAttribute attribute) override;
    bool SetAttributeValueUtf8(PXmlAttribute attribute, const char* utf8) override;

private:
    // Takes the buffer (malloc, `size` bytes of document followed by at least one zero byte) and
    // parses it in place; frees it on failure.
    bool ParseOwnedBuffer(char* buffer, size_t size);

    pugi::xml_document* parser_;
    char* text_;
};
