#pragma once
// The class library's object, component and string-list bases, without any
// window: components own the components created with them as owner, have a
// name, and are told when their form has been read (Loaded).

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "SysUtils.h"

class TObject {
public:
    virtual ~TObject() = default;
};

class TComponent : public TObject {
public:
    explicit TComponent(TComponent* owner);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return owner_; }
    const AnsiString& Name() const { return name_; }
    void SetName(const AnsiString& name) { name_ = name; }
    int ComponentCount() const { return static_cast<int>(components_.size()); }
    TComponent* Components(int index) const;

    // Called once the owner form and all its components are set up.
    virtual void Loaded() {}
    // True inside the form designer; programs never run there.
    bool Designing() const { return false; }

    // Calls Loaded on every owned component, recursively, children first
    // in creation order (what reading a form does).
    void LoadedTree();

private:
    void Remove(TComponent* child);

    TComponent* owner_;
    AnsiString name_;
    std::vector<TComponent*> components_;
};

class EStringListError : public Exception {
public:
    using Exception::Exception;
};

// A list of strings, each with an attached object that the list does not own.
class TStringList : public TObject {
public:
    int Count() const { return static_cast<int>(items_.size()); }
    const AnsiString& Strings(int index) const;
    void SetStrings(int index, const AnsiString& text);
    TObject* Objects(int index) const;
    int Add(const AnsiString& text) { return AddObject(text, nullptr); }
    int AddObject(const AnsiString& text, TObject* object);
    void Insert(int index, const AnsiString& text);
    void Delete(int index);
    void Clear();
    int IndexOf(const AnsiString& text) const;
    // Ordinal, case-insensitive, stable.
    void Sort();
    void Assign(const TStringList& other);

    // Raised after every change (the list's owner mirrors it, e.g. a combo box).
    std::function<void()> OnChange;

private:
    void Check(int index) const;
    void Changed();

    std::vector<std::pair<AnsiString, TObject*>> items_;
};

// Bytes in memory read and written at a position.
class TMemoryStream : public TObject {
public:
    const std::string& Bytes() const { return bytes_; }
    void Assign(const void* data, size_t size) { bytes_.assign(static_cast<const char*>(data), size); position_ = 0; }
    size_t Size() const { return bytes_.size(); }
    size_t Position() const { return position_; }
    void SetPosition(size_t position) { position_ = position < bytes_.size() ? position : bytes_.size(); }
    // Writes every byte to path (replacing the file); false when it cannot.
    bool SaveToFile(const AnsiString& path) const;

private:
    std::string bytes_;
    size_t position_ = 0;
};

// Ordinal comparison without regard to ASCII case.
int CompareTextNoCase(const AnsiString& a, const AnsiString& b);
