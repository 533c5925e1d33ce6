/*
 * Implements component ownership and the string list. A component joins its owner's list when it
 * is built, deletes the components it owns when it is destroyed, and then leaves its owner's list;
 * LoadedTree walks that same tree. The string list checks every index, raising EStringListError
 * when it is out of range, and calls OnChange after every change, so an owner that mirrors it,
 * such as a combo box, stays in step.
 */
#include "Classes.h"

#include <algorithm>
#include <cctype>
#include <fstream>

TComponent::TComponent(TComponent* owner) : owner_(owner)
{
    if (owner_ != nullptr)
        owner_->components_.push_back(this);
}

TComponent::~TComponent()
{
    // Owned components are deleted newest first. Clearing last->owner_ before the delete keeps the
    // child's destructor from calling Remove on this list while the loop is emptying it.
    while (!components_.empty()) {
        TComponent* last = components_.back();
        components_.pop_back();
        last->owner_ = nullptr;
        delete last;
    }
    if (owner_ != nullptr)
        owner_->Remove(this);
}

TComponent* TComponent::Components(int index) const
{
    // Valid indexes run from 0 to ComponentCount()-1; any other index throws instead of reading
    // past the vector.
    if (index < 0 || index >= ComponentCount())
        throw EStringListError("List index out of bounds (" + IntToStr(index) + ")");
    return components_[index];
}

void TComponent::Remove(TComponent* child)
{
    components_.erase(std::remove(components_.begin(), components_.end(), child), components_.end());
}

void TComponent::LoadedTree()
{
    // The loop runs over a copy, so a Loaded that creates or destroys components cannot break it.
    // Children are told before their parent, and the root of the tree (no owner) is never told.
    for (TComponent* c : std::vector<TComponent*>(components_))
        c->LoadedTree();
    if (owner_ != nullptr)
        Loaded();
}

void TStringList::Check(int index) const
{
    if (index < 0 || index >= Count())
        throw EStringListError("List index out of bounds (" + IntToStr(index) + ")");
}

void TStringList::Changed()
{
    if (OnChange)
        OnChange();
}

const AnsiString& TStringList::Strings(int index) const
{
    Check(index);
    return items_[index].first;
}

void TStringList::SetStrings(int index, const AnsiString& text)
{
    Check(index);
    items_[index].first = text;
    Changed();
}

TObject* TStringList::Objects(int index) const
{
    Check(index);
    return items_[index].second;
}

int TStringList::AddObject(const AnsiString& text, TObject* object)
{
    items_.emplace_back(text, object);
    Changed();
    return Count() - 1;
}

void TStringList::Insert(int index, const AnsiString& text)
{
    // Unlike Check, this accepts an index equal to Count, which appends to the end.
    if (index < 0 || index > Count())
        throw EStringListError("List index out of bounds (" + IntToStr(index) + ")");
    items_.insert(items_.begin() + index, {text, nullptr});
    Changed();
}

void TStringList::Delete(int index)
{
    Check(index);
    items_.erase(items_.begin() + index);
    Changed();
}

void TStringList::Clear()
{
    items_.clear();
    Changed();
}

int TStringList::IndexOf(const AnsiString& text) const
{
    for (int i = 0; i < Count(); ++i) {
        // Matches without regard to ASCII case and returns the first match, or -1 when there is
        // none.
        if (CompareTextNoCase(items_[i].first, text) == 0)
            return i;
    }
    return -1;
}

void TStringList::Sort()
{
    std::stable_sort(items_.begin(), items_.end(),
                     [](const auto& a, const auto& b) { return CompareTextNoCase(a.first, b.first) < 0; });
    Changed();
}

void TStringList::Assign(const TStringList& other)
{
    items_ = other.items_;
    Changed();
}

int CompareTextNoCase(const AnsiString& a, const AnsiString& b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Each byte is cast to unsigned char before tolower, so bytes above 127 stay in range.
        // When one string is a prefix of the other, the shorter sorts first: "ab" against "AbC"
        // gives -1.
        const int ca = std::tolower(static_cast<unsigned char>(a[i]));
        const int cb = std::tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool TMemoryStream::SaveToFile(const AnsiString& path) const
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
    out.close();
    // The stream's state after close reflects a failure to open, write or close. An empty buffer
    // still creates or truncates the file.
    return static_cast<bool>(out);
}
