// The configuration exchange file: one profile's display pages, alarms and calculation PIDs as an
// XML document, written through PXmlTinyXml and read through PXmlPugiXml (both in UTF-16 mode).
//
//   <orvane_configuration_data version="1">
//       <hud revision="1"> <page_definition page_number="1">text</page_definition> ... </hud>
//       <dic .../> <radio .../>
//       <alarms revision="1"> <alarm alarm_number="3"> enabled, display_mask, flags, app_flags,
//           duration, beep_type, display_text, condition_expression </alarm> ... </alarms>
//       <user_calc_pids revision="1"> <user_calc_pid pid_number="0"> valid, flags, app_flags,
//           default_precision, acronym, units, name, calculation_expression </user_calc_pid> ...
//   </orvane_configuration_data>
//
// The file is UTF-8 with LF line ends. Reading is tolerant: sections with another revision and
// elements with other names are skipped, a missing child reads as 0 or "", numbers keep their low
// 8 bits. Record texts are Latin-1: widened on export, narrowed on import ("?" beyond Latin-1) and
// cut to their fields.
//
// No window toolkit here: the import and export dialog maps these categories onto its tree and
// asks its questions through the hooks of RunImport. Main thread; the cache calls take the worker
// lock themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "app/core/user_data_items.h"
#include "runtime/pstring.h"
#include "runtime/pxml.h"

// The five categories, in the order of the file and of the dialog's tree.
enum ExchangeKind : uint32_t {
    ExchangeKindHud = 0,
    ExchangeKindDic = 1,
    ExchangeKindRadio = 2,
    ExchangeKindAlarms = 3,
    ExchangeKindCalcPids = 4,
};
const uint32_t ExchangeKindCount = 5;

// What the program can show and erase: pages 1 to 8, alarms and calculation PIDs 0 to 7.
const uint32_t ExchangePageFirst = 1;
const uint32_t ExchangePageLast = 8;
const uint32_t ExchangeRecordCount = 8;

// The display bit of a page category (1, 2, 4); 0 for alarms and calculation PIDs.
uint32_t ExchangeDisplayBit(ExchangeKind kind);
// The section element's name: "hud", "dic", "radio", "alarms", "user_calc_pids".
const PWChar* ExchangeSectionName(ExchangeKind kind);

// One item below a category.
struct ExchangeItem {
    // The page, alarm or calculation PID number. A file's number that does not fit in 32 bits is
    // kept as numberFits false (and refused on import) rather than wrapped onto a valid one.
    uint32_t number = 0;
    bool numberFits = true;
    // Import: the item's element in the document; export: null.
    PXmlNode element = nullptr;
    // What the label shows in brackets: the page text, the alarm's display text or the
    // calculation PID's name.
    PWideString text;
    bool checked = true;
};

struct ExchangeCategory {
    ExchangeKind kind = ExchangeKindHud;
    std::vector<ExchangeItem> items;

    bool HasChecked() const;
};

// ---- Labels (translated first, formatted after) ---------------------------------------------------
// "HUD", "DIC", "Radio", "Alarms", "User Calc PIDs".
PWideString ExchangeCategoryTitle(ExchangeKind kind);
// "HUD Display %u [%s]", "Alarm %u [%s]", ... Line feeds show as spaces, except in the
// calculation PID names of the export tree, which show as stored.
PWideString ExchangeItemLabel(ExchangeKind kind, const ExchangeItem& item, bool exportTree);
// "Failed to import HUD page %u!\n\nDo you want to continue importing?" and its kin.
PWideString ExchangeImportFailureQuestion(ExchangeKind kind, uint32_t number);
// "Failed to export alarm %u!" or "Failed to export user calc PID %u!".
PWideString ExchangeExportFailureMessage(ExchangeKind kind, uint32_t number);

// ---- Export ---------------------------------------------------------------------------------------
// The profile's non-empty pages of the displays the device has, its readable alarms and
// calculation PIDs, every item checked; only categories that hold an item.
std::vector<ExchangeCategory> BuildExportCategories(uint32_t profile);

// An item of the selection that could not be read when the document was built.
struct ExchangeUnread {
    ExchangeKind kind;
    uint32_t number;
};

// Starts a new document in `doc` and writes every category of the selection with a checked item
// (the section also when none of its records can be read), reading each checked item from the
// cache now. Records that cannot be read are left out and listed in `unread`. False when the
// document itself could not be made.
bool BuildExportDocument(PXml& doc, uint32_t profile, const std::vector<ExchangeCategory>& selection,
                         std::vector<ExchangeUnread>& unread);

// Writes the printed document to `path`. A regular file (new or existing) is written beside the
// target under a temporary name, flushed to disk and renamed over it, so a failure leaves the old
// file as it was; anything else (a device, a pipe) is written in place. False, with the failing
// call logged, when any step fails.
bool SaveExportDocument(PXml& doc, const PWideString& path);

// ---- Import ---------------------------------------------------------------------------------------
enum ExchangeLoadStatus {
    ExchangeLoadOk = 0,
    ExchangeLoadFailed = 1,  // unreadable, not well formed, or without an element: "Error loading file!"
    ExchangeLoadInvalid = 2, // another root name or version: "Invalid file data!"
};

// The largest file an import reads: a real export is tens of kilobytes, and the parser needs
// many times a file's size in memory.
const size_t ExchangeImportMaxBytes = 16 * 1024 * 1024;

// Loads a plain file (no container detection) into `doc` and checks its root. Only a regular file
// of at most ExchangeImportMaxBytes is read. `reason`, when given, receives a line (translated)
// that says why a file could not be loaded, where more can be said than "Error loading file!":
// too large, not a plain file, bytes that are not text in the file's encoding (with the line), or
// an encoding that is not read; otherwise it is left empty.
ExchangeLoadStatus LoadImportFile(PXml& doc, const PWideString& path, PWideString* reason = nullptr);
// The same from bytes in memory.
ExchangeLoadStatus LoadImportBytes(PXml& doc, const char* bytes, size_t size, PWideString* reason = nullptr);

// The categories of a loaded document: for each kind in order, every section of that name with
// revision "1" (pages only for displays in `supportedDisplays`), its items in document order. A
// second section of a kind adds to the first one's category. A category appears as soon as one
// section qualifies, also when it holds no items.
std::vector<ExchangeCategory> ReadImportCategories(PXml& doc, uint32_t supportedDisplays);

// The records of an "alarm" or "user_calc_pid" element: zero-filled, numbers keeping their low 8
// bits, texts narrowed to Latin-1 and cut to their fields.
AlarmRecord DecodeAlarmElement(PXml& doc, PXmlNode element);
CalcPidRecord DecodeCalcPidElement(PXml& doc, PXmlNode element);

// Stores one item into the profile through the cache (which queues the device write). False when
// the number is outside what the program can show, a page text is longer than PageTextMaxBytes
// (checked before anything is built from it), or the cache refuses it.
bool ApplyImportItem(PXml& doc, uint32_t profile, ExchangeKind kind, const ExchangeItem& item);

enum ExchangeImportOutcome {
    ExchangeImportDone = 0,
    ExchangeImportStopped = 1,      // the user answered No to a failure question
    ExchangeImportDisconnected = 2, // the device was not connected before an item
};

struct ExchangeImportHooks {
    // Asked before every item; false stops the import (null: always connected).
    std::function<bool()> isConnected;
    // Asked after a refused item: true goes on with the next one (null: go on).
    std::function<bool(ExchangeKind kind, uint32_t number)> continueAfterFailure;
};

// Stores the checked items of the categories, kinds in order and items in their order. Nothing is
// rolled back: items stored before a stop stay stored and queued.
ExchangeImportOutcome RunImport(PXml& doc, uint32_t profile, const std::vector<ExchangeCategory>& categories,
                                const ExchangeImportHooks& hooks);
