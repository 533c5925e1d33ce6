/*
 * Builds the gateway's JSON answer as a tree of owned nodes and writes it out in one pass. Each
 * Add or Push appends a child held by unique_ptr, so references to earlier children survive later
 * appends. Write recurses through the tree, writing names only inside objects. Every text and name
 * goes through JsonWriteString, which escapes ASCII controls and checks UTF-8 sequence by
 * sequence.
 */
#include "JsonWriter.h"

QJsonNode jsonOutput;

namespace {

const char Replacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed UTF-8 sequence at s[i], or 0 when it is ill-formed;
// `subpart` then receives the length of its maximal ill-formed subpart (at least 1).
size_t Utf8Sequence(const std::string& s, size_t i, size_t& subpart) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  size_t need;
  // Narrowed second-byte ranges reject overlong forms (E0, F0), UTF-16 surrogates (ED) and code
  // points above U+10FFFF (F4); C0, C1 and F5 to FF never start a sequence.
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    subpart = 1;
    return 0;
  }
  size_t k = 1;
  for (; k < need && i + k < s.size(); ++k) {
    const unsigned char b = byte(i + k);
    const unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) break;
  }
  if (k == need) return need;
  // k counts the lead byte and each valid continuation before a bad byte or the text end: E2 82 41
  // gives subpart 2, so one U+FFFD replaces E2 82 and 41 is read next.
  subpart = k;
  return 0;
}

}  // namespace

void JsonWriteString(std::string& out, const std::string& text) {
  static const char Hex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += Hex[c >> 4];
            out += Hex[c & 15];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    size_t subpart = 0;
    const size_t n = Utf8Sequence(text, i, subpart);
    if (n > 0) {
      out.append(text, i, n);
      i += n;
    } else {
      out += Replacement;
      // Skipping the whole subpart gives one U+FFFD per maximal ill-formed subpart rather than one
      // per byte.
      i += subpart;
    }
  }
  out += '"';
}

QJsonNode& QJsonNode::Append(const std::string& name, std::unique_ptr<QJsonNode> value) {
  children_.push_back(QMember{name, std::move(value)});
  // The child lives behind its unique_ptr, so this reference stays valid when the vector grows.
  return *children_.back().value;
}

QJsonNode& QJsonNode::Add(const std::string& name, const std::string& text) {
  auto node = std::make_unique<QJsonNode>(EKind::Text);
  node->text_ = text;
  Append(name, std::move(node));
  return *this;
}

QJsonNode& QJsonNode::Add(const std::string& name, const char* text) {
  // A null pointer is written as an empty string.
  return Add(name, std::string(text ? text : ""));
}

QJsonNode& QJsonNode::Add(const std::string& name, long long number) {
  auto node = std::make_unique<QJsonNode>(EKind::Int);
  node->number_ = number;
  Append(name, std::move(node));
  return *this;
}

QJsonNode& QJsonNode::AddObject(const std::string& name) {
  return Append(name, std::make_unique<QJsonNode>(EKind::Object));
}

QJsonNode& QJsonNode::AddArray(const std::string& name) {
  return Append(name, std::make_unique<QJsonNode>(EKind::Array));
}

// Pushes are members with an empty name, written without it only when this node is an array.
QJsonNode& QJsonNode::Push(const std::string& text) { return Add(std::string(), text); }
QJsonNode& QJsonNode::Push(long long number) { return Add(std::string(), number); }
QJsonNode& QJsonNode::PushObject() { return AddObject(std::string()); }
QJsonNode& QJsonNode::PushArray() { return AddArray(std::string()); }

const QJsonNode* QJsonNode::Find(const std::string& name) const {
  for (const QMember& m : children_)
    if (m.name == name) return m.value.get();
  return nullptr;
}

const QJsonNode* QJsonNode::FindLast(const std::string& name) const {
  for (auto it = children_.rbegin(); it != children_.rend(); ++it)
    if (it->name == name) return it->value.get();
  return nullptr;
}

void QJsonNode::Write(std::string& out) const {
  switch (kind_) {
    case EKind::Text:
      JsonWriteString(out, text_);
      return;
    case EKind::Int:
      out += std::to_string(number_);
      return;
    case EKind::Object:
    case EKind::Array:
      break;
  }
  // Text and Int nodes returned above; an Object or Array writes its children comma-separated,
  // with no white space.
  const bool object = kind_ == EKind::Object;
  out += object ? '{' : '[';
  for (size_t i = 0; i < children_.size(); ++i) {
    if (i) out += ',';
    if (object) {
      JsonWriteString(out, children_[i].name);
      out += ':';
    }
    children_[i].value->Write(out);
  }
  out += object ? '}' : ']';
}

std::string QJsonNode::Serialize() const {
  std::string out;
  Write(out);
  return out;
}
