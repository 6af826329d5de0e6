#pragma once

// What every web view of the program does with requests of its page that nobody is there to
// answer: players and film pages run unattended, so a page never downloads a file, and its
// script dialogs are answered at once instead of waiting for a person.

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitResponsePolicyDecision WebKitResponsePolicyDecision;
typedef struct _WebKitScriptDialog WebKitScriptDialog;

namespace platform::web {

// Every download that starts in `context` (a link with "download", a response the engine
// decided to save) is cancelled before it writes anything. For the context's whole life.
void refuseDownloads(WebKitWebContext* context);

// A response that asks to be saved as a file ("Content-Disposition: attachment"), from the
// page or any of its frames: the caller ignores it.
bool asksForDownload(WebKitResponsePolicyDecision* decision);

// Answers a script dialog at once, showing nothing: an alert is acknowledged, a confirm is
// answered "no", a prompt gets no text, and leaving the page is always allowed.
void answerScriptDialog(WebKitScriptDialog* dialog);

}  // namespace platform::web
