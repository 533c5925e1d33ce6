/*
 * Web commands on the clipboard, a QObjectStore under the clipboard's own store names. Each
 * handler builds a fresh Clipboard, runs one store operation and answers with AnswerStoreCount,
 * except paste, which answers only through PasteFromClipboard.
 */
#include "clipboard.h"

#include "CgiReaders.h"
#include "CommandHandlers.h"
#include "ObjectGroupInfo.h"

namespace {

const QStoreNames ClipboardNames = {"clipboard/", "clipboard.tmp", "TVQ_PrinterClipboard", "Clipboard_info",
                                    "Clipboard_content"};

}  // namespace

Clipboard::Clipboard() : QObjectStore(ClipboardNames) {}

void Clipboard::PasteFromClipboard(int id) {
  // The object group info is sent only when PutBack reports success.
  if (PutBack(id, true)) SendObjectGroupInfo();
}

void Handle_CMD_COPY_TO_CLIPBOARD(const QCaller&) {
  Clipboard clipboard;
  AnswerStoreCount(clipboard, clipboard.CopyToClipboard());
}

void Handle_CMD_CUT_TO_CLIPBOARD(const QCaller&) {
  Clipboard clipboard;
  AnswerStoreCount(clipboard, clipboard.CutToClipboard());
}

void Handle_CMD_PASTE_FROM_CLIPBOARD(const QCaller&) {
  // The first CGI integer is read and dropped; the second is the entry id.
  ReadCGIIntValue();
  const int id = ReadCGIIntValue();
  Clipboard().PasteFromClipboard(id);
}

void Handle_CMD_REMOVE_FROM_CLIPBOARD(const QCaller&) {
  ReadCGIIntValue();
  const int id = ReadCGIIntValue();
  Clipboard clipboard;
  AnswerStoreCount(clipboard, clipboard.RemoveFromClipboard(id));
}

void Handle_CMD_EMPTY_CLIPBOARD(const QCaller&) {
  Clipboard clipboard;
  AnswerStoreCount(clipboard, clipboard.EmptyClipboard());
}
