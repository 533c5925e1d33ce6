// The translator's work on controls and menus, which exist on Windows only.
#include "Menus.h"
#include "QUButtons.h"
#include "QUComboBoxes.h"
#include "QULabel.h"
#include "QULangTranslate.h"

namespace {

// The caption after translation: by TransID when set (only when found),
// else by the caption itself (rewritten in the hex form, found or not).
template <class Control>
void TranslateCaption(QULangTranslate& tr, Control& control, const AnsiString& caption)
{
    if (control.TransID.empty()) {
        control.SetCaption(tr.GetString(QUnicode(caption), QUnicode(caption)).ToHexString());
        return;
    }
    // With an empty default a missing TransID would blank the caption, so the caption is set only
    // when Found() reports a hit and otherwise keeps its text.
    const QUnicode text = tr.GetString(QUnicode(control.TransID), QUnicode());
    if (tr.Found())
        control.SetCaption(text.ToHexString());
}

}  // namespace

// Walks the component and, depth first, each component it owns, last to first. A component that
// passes more than one of the three casts is translated by each, and each kind is gated by its
// Trans flag.
void QULangTranslate::SetControlProperties(TComponent* component)
{
    if (component == nullptr)
        return;
    if (auto* label = dynamic_cast<QULabel*>(component); label != nullptr && TransQULabel)
        TranslateCaption(*this, *label, label->Caption());
    if (auto* button = dynamic_cast<QUBitBtn*>(component); button != nullptr && TransQUBitBtn)
        TranslateCaption(*this, *button, button->GetCaption());
    if (auto* combo = dynamic_cast<TComboBox*>(component); combo != nullptr && TransQUComboBox)
        TranslateStrings(&combo->Items(), dynamic_cast<QUComboBox*>(component) != nullptr);
    for (int i = component->ComponentCount() - 1; i >= 0; --i)
        SetControlProperties(component->Components(i));
}

void QULangTranslate::TranslateStrings(TStringList* items, bool hexForm)
{
    if (items == nullptr || items->Count() == 0)
        return;
    // Each item is its own default, so an item with no translation keeps its text. It is written
    // back in hex form only for a QUComboBox and as ANSI for any other combo box.
    for (int i = items->Count() - 1; i >= 0; --i) {
        const AnsiString item = items->Strings(i);
        const QUnicode text = GetString(QUnicode(item), QUnicode(item));
        items->SetStrings(i, hexForm ? text.ToHexString() : text.ToAnsiString());
    }
}

// A leaf item is always looked up. An item with a submenu is looked up only when its caption is
// not empty, and then its children follow in order.
void QULangTranslate::TranslateMenu(TMenuItem* item)
{
    if (item == nullptr)
        return;
    if (item->Count() == 0) {
        item->Caption = GetString(QUnicode(item->Caption), QUnicode()).ToHexString();
        return;
    }
    if (!item->Caption.empty())
        item->Caption = GetString(QUnicode(item->Caption), QUnicode()).ToHexString();
    for (int i = 0; i < item->Count(); ++i)
        TranslateMenu(item->Items(i));
}
