// The JSON answer of the web gateway: objects, arrays, texts and integers only.
// Members keep the order in which they were appended and a name may appear more
// than once. Written compactly, without white space; text that is not valid
// UTF-8 is written with U+FFFD for each maximal ill-formed subpart.
#pragma once

#include <memory>
#include <string>
#include <vector>

class QJsonNode {
public:
  enum class EKind { Object, Array, Text, Int };

  // An empty object.
  QJsonNode() = default;
  explicit QJsonNode(EKind kind) : kind_(kind) {}

  EKind Kind() const { return kind_; }

  // Object members, appended (never replacing one of the same name). The plain
  // forms return this object for chaining; AddObject / AddArray return the new
  // child, which stays valid while this node lives.
  QJsonNode& Add(const std::string& name, const std::string& text);
  QJsonNode& Add(const std::string& name, const char* text);
  QJsonNode& Add(const std::string& name, long long number);
  QJsonNode& Add(const std::string& name, int number) { return Add(name, static_cast<long long>(number)); }
  QJsonNode& AddObject(const std::string& name);
  QJsonNode& AddArray(const std::string& name);

  // Array elements.
  QJsonNode& Push(const std::string& text);
  QJsonNode& Push(long long number);
  QJsonNode& Push(int number) { return Push(static_cast<long long>(number)); }
  QJsonNode& PushObject();
  QJsonNode& PushArray();

  // Members or elements so far; the first / the last member of that name (null: none).
  size_t Size() const { return children_.size(); }
  const QJsonNode* Find(const std::string& name) const;
  const QJsonNode* FindLast(const std::string& name) const;
  const std::string& TextValue() const { return text_; }
  long long IntValue() const { return number_; }

  // Removes every member or element.
  void Clear() { children_.clear(); }

  std::string Serialize() const;
  void Write(std::string& out) const;

private:
  struct QMember {
    std::string name;
    std::unique_ptr<QJsonNode> value;
  };
  QJsonNode& Append(const std::string& name, std::unique_ptr<QJsonNode> value);

  EKind kind_ = EKind::Object;
  std::string text_;
  long long number_ = 0;
  std::vector<QMember> children_;
};

// Appends `text` to `out` as a JSON string, quotes included.
void JsonWriteString(std::string& out, const std::string& text);

// The answer of this process.
extern QJsonNode jsonOutput;
