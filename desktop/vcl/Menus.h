#pragma once
// Menu items of the class library: a caption and child items (owned).

#include <vector>

#include "Classes.h"

class TMenuItem : public TComponent {
public:
    explicit TMenuItem(TComponent* owner) : TComponent(owner) {}
    ~TMenuItem() override
    {
        for (TMenuItem* child : items_)
            delete child;
    }
    AnsiString Caption;
    bool Enabled = true;
    bool Checked = false;
    int ImageIndex = -1;
    int Count() const { return static_cast<int>(items_.size()); }
    TMenuItem* Items(int index) const { return items_.at(index); }
    void Add(TMenuItem* child)
    {
        child->parent_ = this;
        items_.push_back(child);
    }
    TMenuItem* Parent() const { return parent_; }

private:
    TMenuItem* parent_ = nullptr;
    std::vector<TMenuItem*> items_;
};
