// The application's two reporting facilities that every thread may use: the debug log (the
// technical log's contents, kept in memory while debugging is on) and user alerts, which reach the
// user only through the main thread's run loop. Also the main thread's task names and the run loop
// they are posted to.
//
// The windowed application object owns the main run loop and serves it; it registers the ten
// tasks below on it (in the order of OrvaneAppTaskNames) and hands it over with SetMainRunLoop.
#pragma once

#include <cstdint>

#include "runtime/pcontainers.h"
#include "runtime/prunloop.h"
#include "runtime/pstring.h"

// ---- Main-thread tasks ---------------------------------------------------------------------------
// Arguments in brackets; none when not given.
extern const PWChar* const OrvaneAppTaskPushStatusString;         // [text]
extern const PWChar* const OrvaneAppTaskPopLastStatusString;      //
extern const PWChar* const OrvaneAppTaskShowUserInfoAlert;        // [caption, message]
extern const PWChar* const OrvaneAppTaskShowUserWarningAlert;     // [caption, message]
extern const PWChar* const OrvaneAppTaskShowUserErrorAlert;       // [caption, message]
extern const PWChar* const OrvaneAppTaskOnConnectionStatusChange; //
extern const PWChar* const OrvaneAppTaskOnBlockStatsUpdated;      //
// [firmware file path, continue flag address as a 64-bit integer (see StoreFirmwareUpgradeAnswer)]
extern const PWChar* const OrvaneAppTaskOnFirmwareUpgradeStart;
extern const PWChar* const OrvaneAppTaskOnFirmwareUpgradeProgress; // [fraction 0 to 1, double]
extern const PWChar* const OrvaneAppTaskOnFirmwareUpgradeEnd;      //

// The ten names in their registration order.
const uint32_t OrvaneAppTaskCount = 10;
extern const PWChar* const OrvaneAppTaskNames[OrvaneAppTaskCount];

// The main thread's run loop, target of every main-thread task. Set it before the worker starts and
// clear it (null) after the worker has stopped and before the loop is released; once the clearing
// call returns no post to the old loop is in flight.
void SetMainRunLoop(PRunLoop* loop);
PRunLoop* GetMainRunLoop();
// Posts a copy of the arguments to the main run loop; false when there is none or the name is not
// registered there.
bool PostMainTask(const PWChar* name);
bool PostMainTask(const PWChar* name, const PVariantArray& arguments);

// ---- Debug log -----------------------------------------------------------------------------------
// Appends one line "[hh:mm:ss.mmm] text\n" (local time of day, up to three trailing line breaks of
// the text removed) as UTF-8 while debugging is on; otherwise the line is dropped. Any thread.
void AppDebugLog(const PWChar* text);
void AppDebugLog(const PWideString& text);
// AppDebugLog of a printf-style line (PWideString::FormatV) that is formatted only while the log
// takes lines.
void AppDebugLogFormat(const PWChar* format, ...);
// Whether debugging is on, without taking the log lock: for deciding whether to build a line at
// all. A line built just as debugging goes off is still dropped by AppDebugLog.
bool IsDebugLogWanted();
// Debugging is off at start.
bool IsDebugEnabled();
void SetDebugEnabled(bool enabled);
// A copy of the whole log.
PNarrowString GetTechlog();
// Empties the log (the debug flag stays).
void ClearTechlog();

// "[%02u:%02u:%02u.%03u] " of a local time in milliseconds since 1970.
PWideString FormatLogTimestamp(uint64_t localTimeMs);
// Three passes, each removing a final line feed and then a final carriage return.
void TrimTrailingLineBreaks(PWideString& text);

// ---- User alerts ---------------------------------------------------------------------------------
typedef int32_t UserAlertKind;
enum : UserAlertKind {
    UserAlertKindInformation = 0, // also any value other than 1 and 2
    UserAlertKindWarning = 1,
    UserAlertKindError = 2,
};

// What an alert reports beyond its text: the third argument of its task, a 64-bit integer, when it
// is not a plain alert.
typedef int64_t UserAlertMark;
enum : UserAlertMark {
    UserAlertMarkNone = 0,
    // The connection check's alert: the connection dropped, the page shown is about to go.
    UserAlertMarkConnectionLost = 1,
};

// Any thread: logs "caption: message" and posts the matching alert task with [caption, message]
// (and the mark, unless it is UserAlertMarkNone) to the main run loop. Returns at once; the box
// shows when the main thread next serves its loop.
void ShowUserAlert(const PWideString& caption, const PWideString& message, UserAlertKind kind,
                   UserAlertMark mark = UserAlertMarkNone);
