// The back-end-independent part of PXml: text conversions through the rings, and the typed values
// held in child elements and attributes.
#include "runtime/pxml.h"

#include <cstring>

#include "runtime/pfile.h"
#include "runtime/pfilecrypto.h"
#include "runtime/pnumtext.h"
#include "runtime/pxml_internal.h"

namespace {

// Long enough for every finite double with six decimals (about 310 digits at most).
const size_t DoubleTextUnits = 400;
const size_t IntegerTextUnits = 32;

// True when p lies anywhere from the start of s's buffer through the end of its capacity. A string
// whose capacity is 0 is treated as holding nothing that p could point into.
bool PointsInto(const char* p, const PNarrowString& s) {
    const char* b = s.GetBuffer();
    return s.GetCapacity() != 0 && p >= b && p <= b + s.GetCapacity();
}

} // namespace

// mode_ decides which text form the PXmlText values passed in and handed back use. Both rings
// start at slot 0.
PXml::PXml(PXmlStringMode mode) : narrowIndex_(0), wideIndex_(0), mode_(mode) {}

PXml::~PXml() {}

// Hands out the narrow ring slots in turn, wrapping after RingSize. A string returned by a
// conversion stays valid only until RingSize more narrow slots have been taken, because the same
// slot is then overwritten.
PNarrowString& PXml::NextNarrow() {
    PNarrowString& slot = narrowRing_[narrowIndex_];
    narrowIndex_ = (narrowIndex_ + 1) % int32_t(RingSize);
    return slot;
}

// Same rotation as NextNarrow, but with its own index. Wide conversions from FromBackend therefore
// never wear out the narrow slots that ToBackend and the Latin-1 and ANSI reads use.
PWideString& PXml::NextWide() {
    PWideString& slot = wideRing_[wideIndex_];
    wideIndex_ = (wideIndex_ + 1) % int32_t(RingSize);
    return slot;
}

// Turns caller text into the UTF-8 that the back-end takes, and gives null for absent or refused
// text. In UTF-8 mode the caller's own pointer passes through; every other mode writes into a
// narrow ring slot, so the result lasts only until the ring wraps.
const char* PXml::ToBackend(PXmlText text) {
    switch (mode_) {
        case PXmlStringModeUtf8: {
            const char* p = text.RawNarrow();
            // The back-end must never hold a broken sequence: its parser would read past it, and
            // other readers would refuse the file.
            return p && PIsStrictUtf8(p) ? p : nullptr;
        }
        case PXmlStringModeWide: {
            const PWChar* p = text.RawWide();
            // Without a wide text there is nothing to convert: null, as for an absent value.
            if (!p) return nullptr;
            PNarrowString& slot = NextNarrow();
            PWideToUtf8(p, slot);
            // A lone surrogate half has no UTF-8 form an XML reader accepts.
            PXmlReplaceSurrogates(slot.GetWritableBuffer());
            return slot.GetBuffer();
        }
        case PXmlStringModeLatin1:
        case PXmlStringModeAnsi: {
            const char* p = text.RawNarrow();
            if (!p) return nullptr;
            PNarrowString& slot = NextNarrow();
            // A text returned by this document may live in the very slot about to be reused.
            if (PointsInto(p, slot)) {
                // The converter would overwrite the slot while still reading p from it, so it
                // writes into a temporary that is then moved into the slot.
                PNarrowString converted;
                if (mode_ == PXmlStringModeLatin1)
                    PLatin1ToUtf8(p, converted);
                else
                    PAnsiToUtf8(p, converted);
                slot = static_cast<PNarrowString&&>(converted);
            } else if (mode_ == PXmlStringModeLatin1) {
                PLatin1ToUtf8(p, slot);
            } else {
                PAnsiToUtf8(p, slot);
            }
            return slot.GetBuffer();
        }
    }
    // Reached only when mode_ holds a value outside the four modes.
    return nullptr;
}

// Turns back-end UTF-8 into the document's text form. UTF-8 mode hands back the back-end's own
// pointer; the other modes copy into a ring slot. A null input gives a default PXmlText, which
// callers such as GetChildText turn into EmptyText through OrEmpty.
PXmlText PXml::FromBackend(const char* utf8) {
    if (!utf8) return PXmlText();
    switch (mode_) {
        case PXmlStringModeUtf8:
            return PXmlText(utf8);
        case PXmlStringModeWide: {
            PWideString& slot = NextWide();
            PUtf8ToWide(utf8, slot);
            return PXmlText(slot.GetBuffer());
        }
        case PXmlStringModeLatin1: {
            PNarrowString& slot = NextNarrow();
            PUtf8ToLatin1(utf8, slot);
            return PXmlText(slot.GetBuffer());
        }
        case PXmlStringModeAnsi: {
            PNarrowString& slot = NextNarrow();
            PUtf8ToAnsi(utf8, slot);
            return PXmlText(slot.GetBuffer());
        }
    }
    return PXmlText();
}

// A non-null empty text in the form the mode expects, so callers get "" rather than null where a
// value is missing.
PXmlText PXml::EmptyText() const {
    return mode_ == PXmlStringModeWide ? PXmlText(u"") : PXmlText("");
}

// The caller spells the same ASCII name both ways, so no conversion or ring slot is used. The
// narrow spelling also serves Latin-1 and ANSI, where ASCII bytes are unchanged.
PXmlText PXml::AsciiText(const char* ascii, const PWChar* wide) const {
    return mode_ == PXmlStringModeWide ? PXmlText(wide) : PXmlText(ascii);
}

// ---- Document-level helpers shared by the back-ends ----------------------------------------------

bool PXml::LoadFromFile(PFile* file) {
    // Cleared first, so a failed load leaves an empty document rather than the previous contents.
    Clear();
    if (!file) return false;
    PErrorCode rc = PFileOk;
    // The wrapper may be the caller's own file or a new object. Only a distinct wrapper is closed
    // and deleted below; the caller's file stays open and stays the caller's.
    PFile* source = PFileCryptoWrap(file, false, &rc);
    if (!source) return false;
    const bool ok = LoadFromOpenFile(source);
    if (source != file) {
        source->Close();
        delete source;
    }
    return ok;
}

bool PXml::LoadFromPath(const PWideString& path) {
    Clear();
    PErrorCode rc = PFileOk;
    // The opened file belongs to this method and is closed and deleted whether or not the load
    // succeeds.
    PFile* file = PFileCryptoOpenAuto(path, &rc);
    if (!file) return false;
    const bool ok = LoadFromOpenFile(file);
    file->Close();
    delete file;
    return ok;
}

bool PXml::LoadFileNative(PXmlText path) {
    Clear();
    const char* utf8 = ToBackend(path);
    // A path that is empty or refused by ToBackend fails before any open attempt.
    if (!utf8 || !*utf8) return false;
    PFileStdio file;
    if (file.Open(PUtf8ToWideString(utf8), PFileAccessRead, PFileOpenExisting) != PFileOk) return false;
    const bool ok = LoadFromOpenFile(&file);
    file.Close();
    return ok;
}

bool PXml::LoadFromBytes(const void* data, size_t size) {
    Clear();
    // Reset before the early returns, so a null or empty buffer does not report the problem left
    // by an earlier load.
    SetLoadProblem(PXmlLoadProblem());
    if (!data || size == 0) return false;
    PFileMemoryBuffer memory;
    if (memory.Attach(data, size) != PFileOk) return false;
    return LoadFromOpenFile(&memory);
}

bool PXml::LoadFromText(const PWideString& text) {
    // The UTF-16 text goes to the narrow loader as UTF-8.
    return LoadFromTextA(PWideToUtf8String(text.GetBuffer()));
}

double PXml::GetElementTextAsDouble(PXmlNode element) {
    // A missing element text leaves ReadDouble without input, so 0.0 comes back.
    double value = 0.0;
    ReadDouble(GetElementTextUtf8(element), &value);
    return value;
}

PXmlText PXml::SetElementTextDouble(PXmlNode element, double value) {
    if (!element) return EmptyText();
    // FormatDouble's text lives in scratchNarrow_. The pointer SetElementTextUtf8 returns is
    // converted back into the document's form; a null element or a refused set gives EmptyText.
    const char* utf8 = SetElementTextUtf8(element, FormatDouble(value));
    return utf8 ? OrEmpty(FromBackend(utf8)) : EmptyText();
}

PXmlNode PXml::AddChildElementWithText(PXmlNode parent, PXmlText name, PXmlText text) {
    if (!parent) return nullptr;
    PXmlNode element = CreateElement(name);
    if (!element) return nullptr;
    // The text is set while the element is still detached. If appending fails, the detached
    // element is deleted rather than left behind.
    SetElementText(element, text);
    if (!AppendChild(parent, element)) {
        DeleteNode(element);
        return nullptr;
    }
    return element;
}

void PXml::RemoveNode(PXmlNode node) {
    DeleteNode(node);
}

// Removes only the first child with that name; RemoveChildren removes all of them.
void PXml::RemoveChildElement(PXmlNode parent, PXmlText name) {
    PXmlNode child = FindChildElement(parent, name);
    if (child) DeleteNode(child);
}

PXmlText PXml::GetAttributeValueAt(PXmlNode element, int index) {
    return GetAttributeValueOf(GetAttributeAt(element, index));
}

PXmlText PXml::GetAttributeValue(PXmlNode element, PXmlText name) {
    return GetAttributeValueOf(FindAttribute(element, name));
}

// ---- Value formats -------------------------------------------------------------------------------

bool PXml::ReadInt(const char* utf8, int64_t* value) {
    // Converts through scratchWide_ and then parses. Only null (an absent value) gives false and
    // leaves *value untouched; any present text returns true with whatever PTextToInt64Simple
    // makes of it.
    if (!utf8) return false;
    PUtf8ToWide(utf8, scratchWide_);
    *value = PTextToInt64Simple(scratchWide_.GetBuffer());
    return true;
}

bool PXml::ReadDouble(const char* utf8, double* value) {
    if (!utf8) return false;
    PUtf8ToWide(utf8, scratchWide_);
    *value = PTextToDoubleSimple(scratchWide_.GetBuffer());
    return true;
}

// The result lives in scratchNarrow_, e.g. -42 gives "-42". It is valid until the next Format call
// or SetChildStringList, both of which reuse that string.
const char* PXml::FormatSigned(int64_t value) {
    PWChar text[IntegerTextUnits];
    PInt64ToText(value, text, IntegerTextUnits, 10);
    PWideToUtf8(text, scratchNarrow_);
    return scratchNarrow_.GetBuffer();
}

const char* PXml::FormatUnsigned(uint64_t value) {
    PWChar text[IntegerTextUnits];
    PUInt64ToText(value, text, IntegerTextUnits, 10);
    PWideToUtf8(text, scratchNarrow_);
    return scratchNarrow_.GetBuffer();
}

// The result is also in scratchNarrow_, with the same lifetime as FormatSigned's.
const char* PXml::FormatDouble(double value) {
    PWChar text[DoubleTextUnits];
    // Infinities and NaN come out as "Inf", "-Inf" and "NaN" (which read back as 0).
    PDoubleToText(text, DoubleTextUnits, value);
    PWideToUtf8(text, scratchNarrow_);
    return scratchNarrow_.GetBuffer();
}

// ---- Typed child values --------------------------------------------------------------------------

const char* PXml::ChildUtf8(PXmlNode parent, PXmlText name) {
    // Null means no such child and "" means a child without text, so the Query methods can tell an
    // absent value from an empty one.
    PXmlNode child = FindChildElement(parent, name);
    if (!child) return nullptr;
    const char* text = GetElementTextUtf8(child);
    return text ? text : "";
}

bool PXml::QueryChildText(PXmlNode parent, PXmlText name, PWideString& value) {
    const char* text = ChildUtf8(parent, name);
    if (!text) return false;
    PUtf8ToWide(text, value);
    return true;
}

namespace {

// Needs room for the terminator: "abc" needs capacity 4. With capacity 3 the method returns false
// and leaves the buffer untouched.
bool CopyWithCapacity(const PWideString& text, PWChar* buffer, size_t capacity) {
    if (!buffer || size_t(text.GetLength()) + 1 > capacity) return false;
    std::memcpy(buffer, text.GetBuffer(), (size_t(text.GetLength()) + 1) * sizeof(PWChar));
    return true;
}

} // namespace

bool PXml::QueryChildText(PXmlNode parent, PXmlText name, PWChar* buffer, size_t capacity) {
    const char* text = ChildUtf8(parent, name);
    if (!text) return false;
    // Converted through scratchWide_ first, because the buffer's capacity can only be checked
    // against the finished wide length.
    PUtf8ToWide(text, scratchWide_);
    return CopyWithCapacity(scratchWide_, buffer, capacity);
}

bool PXml::QueryChildDouble(PXmlNode parent, PXmlText name, double* value) {
    return value && ReadDouble(ChildUtf8(parent, name), value);
}

// Only the exact text "yes" is true. "Yes", "true" or "1" read as false, and the method still
// returns true because a value was present.
bool PXml::QueryChildBool(PXmlNode parent, PXmlText name, bool* value) {
    const char* text = ChildUtf8(parent, name);
    if (!value || !text) return false;
    *value = std::strcmp(text, "yes") == 0;
    return true;
}

bool PXml::QueryChildStringList(PXmlNode parent, PXmlText name, PStringArray& list) {
    // Cleared even when the child is missing, so false always comes with an empty list.
    list.Clear();
    PXmlNode child = FindChildElement(parent, name);
    if (!child) return false;
    // Every child element counts as an item, whatever its name. An item without text adds an empty
    // string, so the list count equals the number of item elements.
    for (PXmlNode item = FirstChildElement(child); item; item = NextSiblingElement(child, item)) {
        const char* text = GetElementTextUtf8(item);
        PUtf8ToWide(text ? text : "", scratchWide_);
        list.Append(scratchWide_);
    }
    return true;
}

PXmlText PXml::GetChildText(PXmlNode parent, PXmlText name) {
    PXmlNode child = FindChildElement(parent, name);
    // A missing child or a child without text both give EmptyText, never null.
    return child ? OrEmpty(GetElementText(child)) : EmptyText();
}

double PXml::GetChildDouble(PXmlNode parent, PXmlText name) {
    double value = 0.0;
    // A missing child gives 0.0; text present but not numeric gives whatever ReadDouble parses.
    ReadDouble(ChildUtf8(parent, name), &value);
    return value;
}

bool PXml::GetChildBool(PXmlNode parent, PXmlText name) {
    bool value = false;
    // A missing child leaves value false, the same result as a "no".
    QueryChildBool(parent, name, &value);
    return value;
}

PStringArray PXml::GetChildStringList(PXmlNode parent, PXmlText name) {
    PStringArray list;
    QueryChildStringList(parent, name, list);
    return list;
}

PXmlNode PXml::SetChildUtf8(PXmlNode parent, PXmlText name, const char* utf8) {
    if (!parent || !utf8) return nullptr;
    // The new child is made first, so a refused name or text leaves the old value in place.
    PXmlNode child = CreateElement(name);
    if (!child) return nullptr;
    if (!SetElementTextUtf8(child, utf8)) {
        DeleteNode(child);
        return nullptr;
    }
    // Every old child with this name goes before the new one is appended. A replaced value
    // therefore moves to the end of the parent's children, and a successful call leaves exactly
    // one child with this name.
    RemoveChildren(parent, name);
    if (!AppendChild(parent, child)) {
        DeleteNode(child);
        return nullptr;
    }
    return child;
}

PXmlNode PXml::SetChildText(PXmlNode parent, PXmlText name, PXmlText text) {
    // Text that ToBackend refuses arrives as null, so SetChildUtf8 returns null and the old value
    // stays.
    return SetChildUtf8(parent, name, ToBackend(text));
}

PXmlNode PXml::SetChildSigned(PXmlNode parent, PXmlText name, int64_t value) {
    return SetChildUtf8(parent, name, FormatSigned(value));
}

PXmlNode PXml::SetChildUnsigned(PXmlNode parent, PXmlText name, uint64_t value) {
    return SetChildUtf8(parent, name, FormatUnsigned(value));
}

// The narrow integer setters widen to 64 bits with the sign kept: int8 -5 is written as "-5",
// uint8 200 as "200".
PXmlNode PXml::SetChildInt8(PXmlNode parent, PXmlText name, int8_t value) {
    return SetChildInt64(parent, name, value);
}
PXmlNode PXml::SetChildUInt8(PXmlNode parent, PXmlText name, uint8_t value) {
    return SetChildUInt64(parent, name, value);
}
PXmlNode PXml::SetChildInt16(PXmlNode parent, PXmlText name, int16_t value) {
    return SetChildInt64(parent, name, value);
}
PXmlNode PXml::SetChildUInt16(PXmlNode parent, PXmlText name, uint16_t value) {
    return SetChildUInt64(parent, name, value);
}
PXmlNode PXml::SetChildInt32(PXmlNode parent, PXmlText name, int32_t value) {
    return SetChildInt64(parent, name, value);
}
PXmlNode PXml::SetChildUInt32(PXmlNode parent, PXmlText name, uint32_t value) {
    return SetChildUInt64(parent, name, value);
}
PXmlNode PXml::SetChildInt64(PXmlNode parent, PXmlText name, int64_t value) {
    return SetChildSigned(parent, name, value);
}
PXmlNode PXml::SetChildUInt64(PXmlNode parent, PXmlText name, uint64_t value) {
    return SetChildUnsigned(parent, name, value);
}

PXmlNode PXml::SetChildDouble(PXmlNode parent, PXmlText name, double value) {
    return SetChildUtf8(parent, name, FormatDouble(value));
}

PXmlNode PXml::SetChildBool(PXmlNode parent, PXmlText name, bool value) {
    return SetChildUtf8(parent, name, value ? "yes" : "no");
}

// Like SetChildUtf8, the whole new list element is built before the old ones are removed. Any
// failure while adding items drops the partly built element and leaves the parent's existing
// children as they were.
PXmlNode PXml::SetChildStringList(PXmlNode parent, PXmlText name, const PStringArray& list) {
    if (!parent) return nullptr;
    PXmlNode child = CreateElement(name);
    if (!child) return nullptr;
    // The item name matches what QueryChildStringList accepts, since the reader takes child
    // elements of any name.
    const PXmlText itemName = AsciiText("item", u"item");
    for (uint32_t i = 0; i < list.GetCount(); ++i) {
        PXmlNode item = CreateElement(itemName);
        PWideToUtf8(list.GetAt(i)->GetBuffer(), scratchNarrow_);
        if (!item || !SetElementTextUtf8(item, scratchNarrow_.GetBuffer()) || !AppendChild(child, item)) {
            DeleteNode(item);
            DeleteNode(child);
            return nullptr;
        }
    }
    RemoveChildren(parent, name);
    if (!AppendChild(parent, child)) {
        DeleteNode(child);
        return nullptr;
    }
    return child;
}

void PXml::RemoveChildren(PXmlNode parent, PXmlText name) {
    // Stops when a removal fails (the read-only back-end), instead of finding the same child forever.
    for (PXmlNode child = FindChildElement(parent, name); child; child = FindChildElement(parent, name)) {
        if (!DeleteNode(child)) break;
    }
}

// ---- Typed attribute values ----------------------------------------------------------------------

const char* PXml::AttrUtf8(PXmlNode element, PXmlText name) {
    // Null for a missing attribute and "" for one without a value, mirroring ChildUtf8.
    PXmlAttribute attribute = FindAttribute(element, name);
    if (!attribute) return nullptr;
    const char* value = GetAttributeValueUtf8(attribute);
    return value ? value : "";
}

bool PXml::QueryAttrText(PXmlNode element, PXmlText name, PWChar* buffer, size_t capacity) {
    const char* value = AttrUtf8(element, name);
    if (!value) return false;
    PUtf8ToWide(value, scratchWide_);
    return CopyWithCapacity(scratchWide_, buffer, capacity);
}

// The Query and Get pair of one integer type, for the values held in child elements (Child, read
// through ChildUtf8) and in attributes (Attr, through AttrUtf8).
#define PXML_INTEGER(Where, Source, Name, Type)                                                              \
    bool PXml::Query##Where##Name(PXmlNode node, PXmlText name, Type* value) {                               \
        int64_t v;                                                                                           \
        if (!value || !ReadInt(Source(node, name), &v)) return false;                                        \
        *value = static_cast<Type>(v);                                                                       \
        return true;                                                                                         \
    }                                                                                                        \
    Type PXml::Get##Where##Name(PXmlNode node, PXmlText name) {                                              \
        int64_t v = 0;                                                                                       \
        ReadInt(Source(node, name), &v);                                                                     \
        return static_cast<Type>(v);                                                                         \
    }
// Each use defines four functions for one type: QueryChild, GetChild, QueryAttr and GetAttr.
#define PXML_INTEGERS(Name, Type)                                                                            \
    PXML_INTEGER(Child, ChildUtf8, Name, Type)                                                               \
    PXML_INTEGER(Attr, AttrUtf8, Name, Type)

// The 64-bit value is cast down without a range check. For example, "300" read as UInt8 gives 44,
// which is 300 mod 256.
PXML_INTEGERS(Int8, int8_t)
PXML_INTEGERS(UInt8, uint8_t)
PXML_INTEGERS(Int16, int16_t)
PXML_INTEGERS(UInt16, uint16_t)
PXML_INTEGERS(Int32, int32_t)
PXML_INTEGERS(UInt32, uint32_t)
PXML_INTEGERS(Int64, int64_t)
PXML_INTEGERS(UInt64, uint64_t)
#undef PXML_INTEGERS
#undef PXML_INTEGER

bool PXml::QueryAttrDouble(PXmlNode element, PXmlText name, double* value) {
    // False for a missing attribute or a null value pointer; present text returns true even when
    // it is not numeric.
    return value && ReadDouble(AttrUtf8(element, name), value);
}

bool PXml::QueryAttrBool(PXmlNode element, PXmlText name, bool* value) {
    const char* text = AttrUtf8(element, name);
    if (!value || !text) return false;
    *value = std::strcmp(text, "yes") == 0;
    return true;
}

PXmlText PXml::GetAttrText(PXmlNode element, PXmlText name) {
    PXmlAttribute attribute = FindAttribute(element, name);
    // A missing attribute or one without a value both give EmptyText.
    return attribute ? OrEmpty(GetAttributeValueOf(attribute)) : EmptyText();
}

double PXml::GetAttrDouble(PXmlNode element, PXmlText name) {
    double value = 0.0;
    ReadDouble(AttrUtf8(element, name), &value);
    return value;
}

bool PXml::GetAttrBool(PXmlNode element, PXmlText name) {
    bool value = false;
    QueryAttrBool(element, name, &value);
    return value;
}

// An existing attribute is updated in place and keeps its position. A new one is checked with
// ToBackend first, at the cost of one ring slot, so refused text creates nothing. The caller gets
// the handle LinkAttribute returns, and an attribute that fails to link is deleted.
PXmlAttribute PXml::SetAttr(PXmlNode element, PXmlText name, PXmlText text) {
    if (!element) return nullptr;
    PXmlAttribute attribute = FindAttribute(element, name);
    if (attribute) return SetAttributeValue(attribute, text).IsNull() ? nullptr : attribute;
    if (!ToBackend(text)) return nullptr;
    attribute = CreateAttribute(name, text);
    if (!attribute) return nullptr;
    PXmlAttribute linked = LinkAttribute(element, attribute);
    if (!linked) DeleteAttribute(attribute);
    return linked;
}

// A new attribute is created empty and linked before the UTF-8 value is written into it. An
// existing attribute is written directly.
PXmlAttribute PXml::SetAttrUtf8(PXmlNode element, PXmlText name, const char* utf8) {
    if (!element) return nullptr;
    PXmlAttribute attribute = FindAttribute(element, name);
    if (!attribute) {
        attribute = CreateAttribute(name, EmptyText());
        if (!attribute) return nullptr;
        PXmlAttribute linked = LinkAttribute(element, attribute);
        if (!linked) {
            DeleteAttribute(attribute);
            return nullptr;
        }
        attribute = linked;
    }
    return SetAttributeValueUtf8(attribute, utf8) ? attribute : nullptr;
}

PXmlAttribute PXml::SetAttrSigned(PXmlNode element, PXmlText name, int64_t value) {
    // The null check comes before FormatSigned, so a null element leaves scratchNarrow_ untouched.
    return element ? SetAttrUtf8(element, name, FormatSigned(value)) : nullptr;
}

PXmlAttribute PXml::SetAttrUnsigned(PXmlNode element, PXmlText name, uint64_t value) {
    return element ? SetAttrUtf8(element, name, FormatUnsigned(value)) : nullptr;
}

PXmlAttribute PXml::SetAttrInt8(PXmlNode element, PXmlText name, int8_t value) {
    return SetAttrInt64(element, name, value);
}
PXmlAttribute PXml::SetAttrUInt8(PXmlNode element, PXmlText name, uint8_t value) {
    return SetAttrUInt64(element, name, value);
}
PXmlAttribute PXml::SetAttrInt16(PXmlNode element, PXmlText name, int16_t value) {
    return SetAttrInt64(element, name, value);
}
PXmlAttribute PXml::SetAttrUInt16(PXmlNode element, PXmlText name, uint16_t value) {
    return SetAttrUInt64(element, name, value);
}
PXmlAttribute PXml::SetAttrInt32(PXmlNode element, PXmlText name, int32_t value) {
    return SetAttrInt64(element, name, value);
}
PXmlAttribute PXml::SetAttrUInt32(PXmlNode element, PXmlText name, uint32_t value) {
    return SetAttrUInt64(element, name, value);
}
PXmlAttribute PXml::SetAttrInt64(PXmlNode element, PXmlText name, int64_t value) {
    return SetAttrSigned(element, name, value);
}
PXmlAttribute PXml::SetAttrUInt64(PXmlNode element, PXmlText name, uint64_t value) {
    return SetAttrUnsigned(element, name, value);
}

PXmlAttribute PXml::SetAttrDouble(PXmlNode element, PXmlText name, double value) {
    return element ? SetAttrUtf8(element, name, FormatDouble(value)) : nullptr;
}

PXmlAttribute PXml::SetAttrBool(PXmlNode element, PXmlText name, bool value) {
    // Writes "yes" or "no", the spellings QueryAttrBool reads back as true and false.
    return SetAttrUtf8(element, name, value ? "yes" : "no");
}
