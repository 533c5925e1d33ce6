/*
 * Encodes text into a Data Matrix ECC 200 symbol and draws it into a printer raster. ReadItems
 * turns the text into items with tilde escapes resolved. The Encoder walks those items in ASCII,
 * C40, Text or Base 256, with LookAhead choosing each switch, then pads to the capacity and
 * returns the data codewords with the size index. AddCheckCodewords appends the interleaved
 * Reed-Solomon check codewords, and PlaceModules lays all codewords out through Placement and
 * draws each region's borders. Generate calls these in that order, then scales and rotates the
 * module matrix into a PrinterBitmap; every stage indexes the shared Sizes table.
 */
#include "DataMatrixEngine.h"

#include <algorithm>
#include <array>
#include <ostream>

#include "DebugLevel.h"
#include "LogSystem.h"
#include "PrinterBitmap.h"
#include "Renderable.h"

namespace datamatrix {

// ECC 200 symbol attributes (ISO/IEC 16022); the data and check codewords are
// per interleaved block.
const SymbolSize Sizes[SizeCount] = {
    {10, 10, 8, 8, 3, 5, 1},          {12, 12, 10, 10, 5, 7, 1},
    {14, 14, 12, 12, 8, 10, 1},       {16, 16, 14, 14, 12, 12, 1},
    {18, 18, 16, 16, 18, 14, 1},      {20, 20, 18, 18, 22, 18, 1},
    {22, 22, 20, 20, 30, 20, 1},      {24, 24, 22, 22, 36, 24, 1},
    {26, 26, 24, 24, 44, 28, 1},      {32, 32, 14, 14, 62, 36, 1},
    {36, 36, 16, 16, 86, 42, 1},      {40, 40, 18, 18, 114, 48, 1},
    {44, 44, 20, 20, 144, 56, 1},     {48, 48, 22, 22, 174, 68, 1},
    {52, 52, 24, 24, 102, 42, 2},     {64, 64, 14, 14, 140, 56, 2},
    {72, 72, 16, 16, 92, 36, 4},      {80, 80, 18, 18, 114, 48, 4},
    {88, 88, 20, 20, 144, 56, 4},     {96, 96, 22, 22, 174, 68, 4},
    {104, 104, 24, 24, 136, 56, 6},   {120, 120, 18, 18, 175, 68, 6},
    {132, 132, 20, 20, 163, 62, 8},   {144, 144, 22, 22, 156, 62, 10},
    {8, 18, 6, 16, 5, 7, 1},          {8, 32, 6, 14, 10, 11, 1},
    {12, 26, 10, 24, 16, 14, 1},      {12, 36, 10, 16, 22, 18, 1},
    {16, 36, 14, 16, 32, 24, 1},      {16, 48, 14, 22, 49, 28, 1},
};

namespace {

// Capacity subtracts 2 only at this index, so 156 × 10 gives 1558 rather than 1560; the
// interleaving note in AddCheckCodewords relies on that count.
constexpr int Largest = 23;   // 144 x 144: its last two blocks hold one codeword fewer

// ---------------------------------------------------------------- input items

enum class Kind { Byte, Fnc1, StructuredAppend, ReaderProgramming, Eci, Macro05, Macro06 };

// One unit of input: a byte or a function escape. The kind decides whether value or groups carries
// meaning, and a Byte item's value lies in 0..255.
struct Item {
    Kind kind = Kind::Byte;
    int value = 0;            // the byte, or the ECI number
    std::array<int, 3> groups{};  // structured append: the three numbers
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Returning -1 for any non-hex character lets ReadItems reject a ~h escape with one check on both
// nibbles.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// n decimal digits at position p of s; -1 when cut off or not digits.
int Digits(const std::string& s, size_t p, int n) {
    // The length test comes first, so a digit run cut off by the end of the string is rejected
    // before anything is read past it.
    if (p + static_cast<size_t>(n) > s.size()) return -1;
    int v = 0;
    for (int i = 0; i < n; ++i) {
        if (!IsDigit(s[p + i])) return -1;
        v = v * 10 + (s[p + i] - '0');
    }
    return v;
}

// The text as items, escapes resolved; empty on a bad escape.
std::optional<std::vector<Item>> ReadItems(const std::string& s) {
    std::vector<Item> items;
    size_t p = 0;
    while (p < s.size()) {
        Item it;
        // The cast through unsigned char keeps bytes 128..255 positive, so later tests for value
        // >= 128 see them.
        if (s[p] != '~') {
            it.value = static_cast<unsigned char>(s[p]);
            items.push_back(it);
            ++p;
            continue;
        }
        // A tilde as the last character has no escape letter and fails the whole text.
        if (p + 1 >= s.size()) return std::nullopt;
        const char e = s[p + 1];
        // ~@ through ~Z give the values 0..26; for example, ~J gives 74 - 64 = 10.
        if (e >= 64 && e <= 90) {
            it.value = e - 64;
            p += 2;
        } else if (e == '~') {
            it.value = '~';
            p += 2;
        } else if (e == 'd') {
            // ~d takes exactly three decimal digits over five characters in all; ~d300 reads 300
            // and is rejected as above 255.
            it.value = Digits(s, p + 2, 3);
            if (it.value < 0 || it.value > 255) return std::nullopt;
            p += 5;
        } else if (e == 'h') {
            // Two characters must follow the h; p + 4 is the index just past them.
            if (p + 4 > s.size()) return std::nullopt;
            const int hi = HexValue(s[p + 2]), lo = HexValue(s[p + 3]);
            if (hi < 0 || lo < 0) return std::nullopt;
            it.value = hi * 16 + lo;
            p += 4;
        } else if (e == '1') {
            it.kind = Kind::Fnc1;
            p += 2;
        } else if (e == '2') {
            it.kind = Kind::StructuredAppend;
            for (int g = 0; g < 3; ++g) {
                // Three groups of three digits follow ~2, so the escape spans 2 + 9 = 11
                // characters; Encoder::Ascii checks the ranges later.
                it.groups[g] = Digits(s, p + 2 + 3 * g, 3);
                if (it.groups[g] < 0) return std::nullopt;
            }
            p += 11;
        } else if (e == '3') {
            it.kind = Kind::ReaderProgramming;
            p += 2;
        } else if (e == '5') {
            it.kind = Kind::Macro05;
            p += 2;
        } else if (e == '6') {
            it.kind = Kind::Macro06;
            p += 2;
        } else if (e == '7') {
            it.kind = Kind::Eci;
            // Six digits follow ~7, so ECI numbers up to 999999 are read here.
            it.value = Digits(s, p + 2, 6);
            if (it.value < 0) return std::nullopt;
            p += 8;
        } else {
            // Any other letter after a tilde, including 4, fails the text.
            return std::nullopt;
        }
        items.push_back(it);
    }
    return items;
}

// Only Byte items count as digits, so an ECI item whose number is 48..57 does not.
bool DigitItem(const Item& it) { return it.kind == Kind::Byte && it.value >= '0' && it.value <= '9'; }

// ---------------------------------------------------------------- C40 and Text values

enum Mode { mASCII = 0, mC40 = 1, mTEXT = 2, mB256 = 3 };

// Values of a character below 128 in C40 or Text: the shift (if any) and the code.
void CharValues(int c, Mode m, std::vector<int>& out) {
    const bool text = m == mTEXT;
    // Space, digits and the mode's basic letters need one value each; every other character takes
    // a shift value (0, 1 or 2) followed by its code in that set.
    if (c == ' ') {
        out.push_back(3);
    } else if (c >= '0' && c <= '9') {
        out.push_back(c - '0' + 4);
    } else if (!text && c >= 'A' && c <= 'Z') {
        out.push_back(c - 'A' + 14);
    } else if (text && c >= 'a' && c <= 'z') {
        out.push_back(c - 'a' + 14);
    } else if (c < 32) {
        // Control characters use shift 0 with their own code, so tab (9) gives 0, 9.
        out.insert(out.end(), {0, c});
    } else if (c <= 47) {
        // Characters 33..47 take shift 1 with codes 0..14; '!' gives 1, 0.
        out.insert(out.end(), {1, c - 33});
    } else if (c <= 64) {
        // Characters 58..64 continue shift 1 from code 15; '@' gives 1, 21.
        out.insert(out.end(), {1, c - 58 + 15});
    } else if (c <= 95 && (c >= 91 || text)) {
        // Text's upper-case letters are in the third shift set.
        if (c >= 91)
            out.insert(out.end(), {1, c - 91 + 22});
        else
            out.insert(out.end(), {2, c - 64});
    } else if (c == 96) {
        out.insert(out.end(), {2, 0});
    } else if (c <= 122) {
        // Characters 97..122 reach this branch only in C40, because Text takes them earlier; 'a'
        // gives 2, 1.
        out.insert(out.end(), {2, c - 96});
    } else {
        // Characters 123..127 take shift 2 with codes 27..31.
        out.insert(out.end(), {2, c - 123 + 27});
    }
}

// Values of an item in C40 or Text; false for a function other than FNC1.
bool ItemValues(const Item& it, Mode m, std::vector<int>& out) {
    if (it.kind == Kind::Fnc1) {
        // FNC1 is written as shift 1, value 27.
        out.insert(out.end(), {1, 27});
        return true;
    }
    if (it.kind != Kind::Byte) return false;
    // A byte of 128..255 gets the pair 1, 30 and then the values of the byte minus 128; in C40,
    // byte 193 gives 1, 30, 14.
    if (it.value >= 128) {
        out.insert(out.end(), {1, 30});
        CharValues(it.value - 128, m, out);
    } else {
        CharValues(it.value, m, out);
    }
    return true;
}

// These characters take a single value in the mode; LookAhead charges them two thirds of a
// codeword and other characters four thirds.
bool InBasicSet(int c, Mode m) {
    return c == ' ' || (c >= '0' && c <= '9') ||
           (m == mC40 ? (c >= 'A' && c <= 'Z') : (c >= 'a' && c <= 'z'));
}

// ---------------------------------------------------------------- look-ahead test

// Costs in twelfths of a codeword.
constexpr int W = 12;
// Rounds up to a whole codeword: RoundUp(13) is 24 and RoundUp(12) is 12.
int RoundUp(int v) { return (v + W - 1) / W * W; }

Mode LookAhead(const std::vector<Item>& items, size_t p, Mode current) {
    int cost[4];
    // Staying in the current mode costs nothing and entering another mode costs one codeword. From
    // a non-ASCII mode, every other mode except ASCII also pays the return to ASCII. Base 256
    // starts a quarter codeword higher.
    if (current == mASCII) {
        cost[mASCII] = 0;
        cost[mC40] = W;
        cost[mTEXT] = W;
        cost[mB256] = W + W / 4;
    } else {
        cost[mASCII] = W;
        cost[mC40] = 2 * W;
        cost[mTEXT] = 2 * W;
        cost[mB256] = 2 * W + W / 4;
        cost[current] = 0;
    }
    // These starting costs mark where the C40 and Text values begin, so the pair tests can count
    // the codewords added since then.
    const int c40Start = cost[mC40], textStart = cost[mTEXT];
    bool c40Pairs = false, textPairs = false;
    // True when m's cost plus extra is below every other mode's cost; when orEqualToAscii is set,
    // a tie with ASCII also passes. For example, with B256 at 24, ASCII at 36, C40 and Text at 48,
    // and extra 12, the test passes.
    auto lessThanOthers = [&](Mode m, int extra, bool orEqualToAscii) {
        for (int o = 0; o < 4; ++o) {
            if (o == m) continue;
            if (o == mASCII && orEqualToAscii) {
                if (cost[m] + extra > cost[o]) return false;
            } else if (cost[m] + extra >= cost[o]) {
                return false;
            }
        }
        return true;
    };
    // In mid-data, ASCII wins when it is at least a whole codeword cheaper than every other mode.
    // Otherwise Base 256, Text and C40, in that order, must beat the rest by a codeword. A result
    // of -1 means keep reading.
    auto decide = [&]() -> int {
        if (cost[mASCII] + W <= cost[mC40] && cost[mASCII] + W <= cost[mTEXT] &&
            cost[mASCII] + W <= cost[mB256])
            return mASCII;
        if (lessThanOthers(mB256, W, true)) return mB256;
        if (lessThanOthers(mTEXT, W, false)) return mTEXT;
        if (lessThanOthers(mC40, W, false)) return mC40;
        return -1;
    };
    for (size_t n = 0;; ++n) {
        if (p + n >= items.size()) {
            // At the end of the data, all costs are rounded up to whole codewords. Ties favour
            // ASCII, then Base 256, then Text, and C40 is the fallback.
            for (int& c : cost) c = RoundUp(c);
            if (cost[mASCII] <= cost[mC40] && cost[mASCII] <= cost[mTEXT] &&
                cost[mASCII] <= cost[mB256])
                return mASCII;
            if (lessThanOthers(mB256, 0, false)) return mB256;
            if (lessThanOthers(mTEXT, 0, false)) return mTEXT;
            return mC40;
        }
        const Item& it = items[p + n];
        const bool function = it.kind != Kind::Byte;
        // A function other than FNC1, or any function while in Base 256, cannot be carried
        // further, so the test stops here. At the first item it returns ASCII so that Ascii()
        // writes the function.
        if (function && (it.kind != Kind::Fnc1 || current == mB256)) {
            if (n == 0) return mASCII;
            if (lessThanOthers(mB256, W, true)) return mB256;
            if (lessThanOthers(mTEXT, W, false)) return mTEXT;
            if (lessThanOthers(mC40, W, false)) return mC40;
            return mASCII;
        }
        // ASCII
        if (DigitItem(it)) {
            // Two digits share one ASCII codeword, so each digit costs half. Any other item first
            // rounds up an unpaired digit, then adds one codeword, or two for a byte above 127.
            cost[mASCII] += W / 2;
        } else {
            cost[mASCII] = RoundUp(cost[mASCII]) + (!function && it.value >= 128 ? 2 * W : W);
        }
        // C40 and Text
        for (Mode m : {mC40, mTEXT}) {
            int add;
            // Each C40 or Text value is two thirds of a codeword, since three values fill two
            // codewords. A basic character is one value and a shifted one is two. An upper byte
            // adds the 1, 30 pair: three values if the rest is basic, four if not. A function
            // costs two values.
            if (function)
                add = 4 * W / 3;
            else if (it.value >= 128)
                add = InBasicSet(it.value - 128, m) ? 2 * W : 8 * W / 3;
            else
                add = InBasicSet(it.value, m) ? 2 * W / 3 : 4 * W / 3;
            cost[m] += add;
        }
        // Base 256 carries each byte as one codeword; a function is charged four.
        cost[mB256] += function ? 4 * W : W;
        c40Pairs = cost[mC40] % W == 0 && ((cost[mC40] - c40Start) / W) % 2 == 0;
        textPairs = cost[mTEXT] % W == 0 && ((cost[mTEXT] - textStart) / W) % 2 == 0;
        // An early decision needs at least four items read and more data still ahead. In C40 or
        // Text it also needs the codewords since the latch to come in even numbers, so a switch
        // never splits a triple.
        if (n + 1 >= 4 && p + n + 1 < items.size() && (current != mC40 || c40Pairs) &&
            (current != mTEXT || textPairs)) {
            const int choice = decide();
            if (choice >= 0) return static_cast<Mode>(choice);
        }
    }
}

// ---------------------------------------------------------------- encodation

int FindSize(int count) {
    // The squares come first in rising order and the largest holds more than any rectangle, so
    // only a square or AutomaticSize comes back.
    for (int s = 0; s < SizeCount; ++s)
        if (Capacity(s) >= count) return s;
    return AutomaticSize;
}

// Turns items into data codewords. i_ is the next unread item and mode_ the mode chosen for it.
// stream_ is the mode the codeword stream is latched in; it can lag mode_ until C40Text writes its
// latch or Base256 writes its field. Run dispatches on mode_ until every item is used, then pads.
class Encoder {
public:
    Encoder(const std::vector<Item>& items, int size) : items_(items), size_(size) {}

    std::optional<Encoded> Run();

private:
    // The capacity for `count` codewords: the named size's, or the smallest
    // square's that holds them (0 when none does).
    int CapacityFor(int count) const {
        if (size_ != AutomaticSize) return Capacity(size_);
        const int s = FindSize(count);
        return s == AutomaticSize ? 0 : Capacity(s);
    }
    int Count() const { return static_cast<int>(cw_.size()); }
    bool Ascii();
    bool C40Text();
    bool Base256();
    void AsciiByte(size_t& i);
    void Unlatch();

    const std::vector<Item>& items_;
    int size_;
    std::vector<int> cw_;
    size_t i_ = 0;
    Mode mode_ = mASCII;
    Mode stream_ = mASCII;
};

// Writes the Byte item at i and advances i past what it used. Two adjacent digits share one
// codeword: '4', '2' give 130 + 40 + 2 = 172. A byte above 127 takes 235 and then value - 127. Any
// other byte is written as value + 1.
void Encoder::AsciiByte(size_t& i) {
    const Item& it = items_[i];
    if (DigitItem(it) && i + 1 < items_.size() && DigitItem(items_[i + 1])) {
        cw_.push_back(130 + 10 * (it.value - '0') + (items_[i + 1].value - '0'));
        i += 2;
    } else if (it.value >= 128) {
        cw_.insert(cw_.end(), {235, it.value - 127});
        ++i;
    } else {
        cw_.push_back(it.value + 1);
        ++i;
    }
}

// Writes the return codeword only when the stream is latched elsewhere, so in ASCII it adds
// nothing.
void Encoder::Unlatch() {
    if (stream_ != mASCII) cw_.push_back(254);
    stream_ = mASCII;
}

// Encodes one item in ASCII. The reader programming, macro and structured append escapes are
// accepted only as the first item and fail the encoding anywhere else. Byte items return early
// because AsciiByte advances i_ itself, by two for a digit pair.
bool Encoder::Ascii() {
    stream_ = mASCII;
    const Item& it = items_[i_];
    const bool first = i_ == 0;
    switch (it.kind) {
        case Kind::Byte: AsciiByte(i_); return true;
        case Kind::Fnc1: cw_.push_back(232); break;
        case Kind::Eci: {
            const int v = it.value;
            cw_.push_back(241);
            // An ECI number takes one, two or three codewords. 5 gives 6. 1000 gives 873 / 254 +
            // 128 = 131, then 873 % 254 + 1 = 112.
            if (v < 127)
                cw_.push_back(v + 1);
            else if (v < 16383)
                cw_.insert(cw_.end(), {(v - 127) / 254 + 128, (v - 127) % 254 + 1});
            else
                cw_.insert(cw_.end(), {(v - 16383) / 64516 + 192, ((v - 16383) / 254) % 254 + 1,
                                       (v - 16383) % 254 + 1});
            break;
        }
        case Kind::ReaderProgramming:
            if (!first) return false;
            cw_.push_back(234);
            break;
        case Kind::Macro05:
            if (!first) return false;
            cw_.push_back(236);
            break;
        case Kind::Macro06:
            if (!first) return false;
            cw_.push_back(237);
            break;
        case Kind::StructuredAppend:
            if (!first) return false;
            // The first group must lie in 1..255 and the other two in 1..254.
            if (it.groups[0] < 1 || it.groups[0] > 255 || it.groups[1] < 1 ||
                it.groups[1] > 254 || it.groups[2] < 1 || it.groups[2] > 254)
                return false;
            cw_.insert(cw_.end(), {233, it.groups[0], it.groups[1], it.groups[2]});
            break;
    }
    ++i_;
    return true;
}

// Values are taken character by character until they fill whole triples. At
// the end of the data, two values left get one Shift 1 pad; one value left
// sends the characters after the last triple that ends between characters
// to ASCII.
bool Encoder::C40Text() {
    // Latches into mode_ if the stream is not already in it. When the stream is in the other of
    // C40 and Text, it returns to ASCII first.
    if (stream_ != mode_) {
        if (stream_ != mASCII) cw_.push_back(254);
        cw_.push_back(mode_ == mC40 ? 230 : 239);
        stream_ = mode_;
    }
    std::vector<int> values;
    size_t boundaryItem = i_;     // item after the last whole triple at a character end
    size_t boundaryValues = 0;
    // Reads items only until the values fill whole triples, so each call writes at most one run of
    // triples before the mode is reconsidered.
    while (i_ < items_.size()) {
        if (!ItemValues(items_[i_], mode_, values)) return false;
        ++i_;
        if (values.size() % 3 == 0) {
            boundaryItem = i_;
            boundaryValues = values.size();
            break;
        }
    }
    // Packs each triple as 1600a + 40b + c + 1 into two codewords. Values 14, 15, 16 give 23017,
    // which is written as 89, 233.
    auto writeTriples = [&](size_t count) {
        for (size_t t = 0; t + 2 < count; t += 3) {
            const int v = 1600 * values[t] + 40 * values[t + 1] + values[t + 2] + 1;
            cw_.insert(cw_.end(), {v / 256, v % 256});
        }
    };
    if (values.size() % 3 == 0) {
        writeTriples(values.size());
        if (i_ >= items_.size()) return true;
        // LookAhead may pick a new mode here; Unlatch returns the stream to ASCII so the next
        // handler starts from there.
        const Mode next = LookAhead(items_, i_, mode_);
        if (next != mode_) {
            Unlatch();
            mode_ = next;
        }
        return true;
    }
    // End of the data inside a triple.
    if (values.size() % 3 == 2) {
        // For example, the values 14, 15 become 14, 15, 0 and are written as one triple.
        values.push_back(0);
        writeTriples(values.size());
        return true;
    }
    // One value is left over. The loop stops at the first whole-triple boundary, so none was
    // reached in this call and boundaryValues is 0. Nothing goes out in C40 or Text, and every
    // item from the start of the call is encoded in ASCII.
    writeTriples(boundaryValues);
    std::vector<int> rest;
    {
        std::vector<int> saved;
        // cw_ is swapped out so that AsciiByte, which writes into cw_, builds only the tail; the
        // tail ends up in rest and the stream is restored.
        saved.swap(cw_);
        for (size_t k = boundaryItem; k < items_.size();) {
            if (items_[k].kind != Kind::Byte) {
                // Only FNC1 has an ASCII form here; any other function fails the encoding.
                if (items_[k].kind != Kind::Fnc1) return false;
                cw_.push_back(232);
                ++k;
            } else {
                AsciiByte(k);
            }
        }
        rest.swap(cw_);
        cw_.swap(saved);
    }
    // One ASCII codeword that ends the symbol needs no unlatch.
    if (!(rest.size() == 1 && CapacityFor(Count() + 1) == Count() + 1)) cw_.push_back(254);
    cw_.insert(cw_.end(), rest.begin(), rest.end());
    stream_ = mASCII;
    return true;
}

// Writes the Base 256 latch, then bytes until the data ends or LookAhead leaves Base 256, setting
// mode_ to the new mode. The length is then inserted at lengthAt: one codeword below 250,
// otherwise two, so 300 gives 250, 50. The field's end is known from that length, so the stream
// counts as ASCII afterwards.
bool Encoder::Base256() {
    cw_.push_back(231);
    const size_t lengthAt = cw_.size();
    while (i_ < items_.size()) {
        // A function item cannot go into the field and fails the encoding.
        if (items_[i_].kind != Kind::Byte) return false;
        cw_.push_back(items_[i_].value);
        ++i_;
        if (i_ >= items_.size()) break;
        const Mode next = LookAhead(items_, i_, mB256);
        if (next != mB256) {
            mode_ = next;
            break;
        }
    }
    const int length = static_cast<int>(cw_.size() - lengthAt);
    if (length < 250) {
        cw_.insert(cw_.begin() + static_cast<long>(lengthAt), length);
    } else {
        cw_.insert(cw_.begin() + static_cast<long>(lengthAt), {length / 250 + 249, length % 250});
    }
    // 255-state randomising of the field, length included.
    for (size_t k = lengthAt; k < cw_.size(); ++k) {
        const int position = static_cast<int>(k) + 1;
        // Each codeword is scrambled by its 1-based position in the whole stream. Position 2 adds
        // 298 % 255 + 1 = 44, and a sum above 255 wraps by 256.
        int v = cw_[k] + (149 * position) % 255 + 1;
        if (v > 255) v -= 256;
        cw_[k] = v;
    }
    stream_ = mASCII;
    return true;
}

std::optional<Encoded> Encoder::Run() {
    // Size indexes outside 0..AutomaticSize fail.
    if (size_ < 0 || size_ > AutomaticSize) return std::nullopt;
    // Two leading digits are written as one ASCII pair before the first look-ahead.
    if (items_.size() >= 2 && DigitItem(items_[0]) && DigitItem(items_[1])) AsciiByte(i_);
    if (i_ < items_.size()) mode_ = LookAhead(items_, i_, mASCII);
    while (i_ < items_.size()) {
        bool ok = true;
        switch (mode_) {
            case mASCII:
                ok = Ascii();
                // After each ASCII item, LookAhead picks the mode for the next one; C40Text and
                // Base256 set mode_ themselves.
                if (ok && i_ < items_.size()) mode_ = LookAhead(items_, i_, mASCII);
                break;
            case mC40:
            case mTEXT: ok = C40Text(); break;
            case mB256: ok = Base256(); break;
        }
        if (!ok) return std::nullopt;
    }
    const int capacity = CapacityFor(Count());
    // Fails when the codewords exceed the named size, or when no square holds them (capacity 0).
    if (capacity < Count() || capacity == 0) return std::nullopt;
    // Padding begins in ASCII with a return codeword if needed, then the plain pad 129, then pads
    // scrambled by position. At position 5: 745 % 253 + 130 = 369, minus 254 gives 115.
    if (Count() < capacity && stream_ != mASCII) cw_.push_back(254);
    if (Count() < capacity) cw_.push_back(129);
    while (Count() < capacity) {
        int pad = (Count() + 1) * 149 % 253 + 130;
        if (pad > 254) pad -= 254;
        cw_.push_back(pad);
    }
    Encoded out;
    // For automatic size, the capacity maps back to the square it came from.
    out.size = size_ == AutomaticSize ? FindSize(capacity) : size_;
    out.codewords = std::move(cw_);
    return out;
}

// ---------------------------------------------------------------- Reed-Solomon

struct Galois {
    // alog[i] is the generator raised to the power i, built by doubling and reducing with 301 past
    // 255. log inverts it for each nonzero value.
    int log[256] = {};
    int alog[255] = {};
    Galois() {
        int v = 1;
        for (int i = 0; i < 255; ++i) {
            alog[i] = v;
            log[v] = i;
            v <<= 1;
            if (v >= 256) v ^= 301;
        }
    }
    int Mult(int a, int b) const {
        // Multiplies by adding logarithms modulo 255; zero has no logarithm, so a zero operand
        // gives 0.
        if (a == 0 || b == 0) return 0;
        return alog[(log[a] + log[b]) % 255];
    }
};

const Galois& Field() {
    // Built once on first use and shared by the generator code and the check code.
    static const Galois field;
    return field;
}

// Coefficients of the generator polynomial of degree k, index i for x^i.
std::vector<int> MakeGenerator(int k) {
    const Galois& gf = Field();
    std::vector<int> g(static_cast<size_t>(k) + 1, 0);
    g[0] = 1;
    // Multiplies in one factor (x + alpha^i) at a time, in place. j runs downward so each g[j - 1]
    // still holds the previous product when it is read.
    for (int i = 1; i <= k; ++i) {
        // Multiply by (x + alpha^i).
        for (int j = i; j >= 1; --j) g[j] = g[j - 1] ^ gf.Mult(g[j], gf.alog[i]);
        g[0] = gf.Mult(g[0], gf.alog[i]);
    }
    return g;
}

// The generator polynomials of the check-codeword counts, made once.
const std::vector<int>& Generator(int k) {
    static const auto polys = [] {
        // There are 69 slots so that the largest count, 68, fits; a count not found in Sizes
        // returns an empty vector.
        std::vector<std::vector<int>> all(69);
        for (const SymbolSize& z : Sizes)
            if (all[static_cast<size_t>(z.checkPerBlock)].empty())
                all[static_cast<size_t>(z.checkPerBlock)] = MakeGenerator(z.checkPerBlock);
        return all;
    }();
    return polys[static_cast<size_t>(k)];
}

// ---------------------------------------------------------------- placement

class Placement {
public:
    Placement(int nrow, int ncol, const std::vector<int>& cw)
        : nrow_(nrow), ncol_(ncol), cw_(cw),
          bits_(static_cast<size_t>(nrow * ncol), -1) {}

    std::vector<int> Run();

private:
    // Places bit `bit` of codeword chr, where bit 1 is the most significant. Positions above or
    // left of the area wrap to the far edge with the shift shown. A chr past the end of the list
    // places 0.
    void Module(int row, int col, int chr, int bit) {
        if (row < 0) {
            row += nrow_;
            col += 4 - ((nrow_ + 4) % 8);
        }
        if (col < 0) {
            col += ncol_;
            row += 4 - ((ncol_ + 4) % 8);
        }
        if (row < 0 || row >= nrow_ || col < 0 || col >= ncol_) return;
        const int value = chr < static_cast<int>(cw_.size()) ? cw_[chr] : 0;
        bits_[static_cast<size_t>(row * ncol_ + col)] = (value >> (8 - bit)) & 1;
    }
    bool Free(int row, int col) const { return bits_[static_cast<size_t>(row * ncol_ + col)] < 0; }
    // Places the eight bits of one codeword in a fixed shape, with bit 8 at (row, col) and the
    // others above and to its left.
    void Utah(int row, int col, int chr) {
        Module(row - 2, col - 2, chr, 1);
        Module(row - 2, col - 1, chr, 2);
        Module(row - 1, col - 2, chr, 3);
        Module(row - 1, col - 1, chr, 4);
        Module(row - 1, col, chr, 5);
        Module(row, col - 2, chr, 6);
        Module(row, col - 1, chr, 7);
        Module(row, col, chr, 8);
    }
    // Places one codeword's eight bits at the listed positions; used for the four corner shapes.
    void Corner(const int (*at)[2], int chr) {
        for (int b = 0; b < 8; ++b) Module(at[b][0], at[b][1], chr, b + 1);
    }

    int nrow_, ncol_;
    const std::vector<int>& cw_;
    std::vector<int> bits_;
};

std::vector<int> Placement::Run() {
    const int R = nrow_, C = ncol_;
    const int corner1[8][2] = {{R - 1, 0}, {R - 1, 1}, {R - 1, 2}, {0, C - 2},
                               {0, C - 1}, {1, C - 1}, {2, C - 1}, {3, C - 1}};
    const int corner2[8][2] = {{R - 3, 0}, {R - 2, 0}, {R - 1, 0}, {0, C - 4},
                               {0, C - 3}, {0, C - 2}, {0, C - 1}, {1, C - 1}};
    const int corner3[8][2] = {{R - 3, 0}, {R - 2, 0}, {R - 1, 0}, {0, C - 2},
                               {0, C - 1}, {1, C - 1}, {2, C - 1}, {3, C - 1}};
    const int corner4[8][2] = {{R - 1, 0}, {R - 1, C - 1}, {0, C - 3}, {0, C - 2},
                               {0, C - 1}, {1, C - 3},     {1, C - 2}, {1, C - 1}};
    // The walk starts at row 4, column 0 and runs along diagonals, alternating up-right and
    // down-left. It places a codeword at each free spot and a corner shape where the area's size
    // calls for one.
    int chr = 0, row = 4, col = 0;
    do {
        if (row == R && col == 0) Corner(corner1, chr++);
        if (row == R - 2 && col == 0 && C % 4 != 0) Corner(corner2, chr++);
        if (row == R - 2 && col == 0 && C % 8 == 4) Corner(corner3, chr++);
        if (row == R + 4 && col == 2 && C % 8 == 0) Corner(corner4, chr++);
        do {
            if (row < R && col >= 0 && Free(row, col)) Utah(row, col, chr++);
            row -= 2;
            col += 2;
        } while (row >= 0 && col < C);
        row += 1;
        col += 3;
        do {
            if (row >= 0 && col < C && Free(row, col)) Utah(row, col, chr++);
            row += 2;
            col -= 2;
        } while (row < R && col >= 0);
        row += 3;
        col += 1;
    } while (row < R || col < C);
    // When the bottom-right module is still unset, the 2 × 2 corner gets a fixed checkerboard.
    if (Free(R - 1, C - 1)) {
        bits_[static_cast<size_t>((R - 1) * C + C - 1)] = 1;
        bits_[static_cast<size_t>((R - 2) * C + C - 2)] = 1;
        bits_[static_cast<size_t>((R - 1) * C + C - 2)] = 0;
        bits_[static_cast<size_t>((R - 2) * C + C - 1)] = 0;
    }
    // Any module still at -1 becomes light.
    for (int& b : bits_) b = b > 0 ? 1 : 0;
    return bits_;
}

}  // namespace

int Capacity(int ASizeIndex) {
    // An index outside the table, including AutomaticSize, yields capacity 0.
    if (ASizeIndex < 0 || ASizeIndex >= SizeCount) return 0;
    const SymbolSize& z = Sizes[ASizeIndex];
    return z.dataPerBlock * z.blocks - (ASizeIndex == Largest ? 2 : 0);
}

std::optional<Encoded> EncodeText(const std::string& AText, int ASizeIndex) {
    const std::optional<std::vector<Item>> items = ReadItems(AText);
    if (!items) return std::nullopt;
    return Encoder(*items, ASizeIndex).Run();
}

std::vector<int> AddCheckCodewords(const std::vector<int>& AData, int ASizeIndex) {
    const SymbolSize& z = Sizes[ASizeIndex];
    const Galois& gf = Field();
    const std::vector<int>& g = Generator(z.checkPerBlock);
    const int k = z.checkPerBlock;
    const int blocks = z.blocks;
    std::vector<int> out = AData;
    const size_t dataCount = AData.size();
    out.resize(dataCount + static_cast<size_t>(k * blocks), 0);
    for (int b = 0; b < blocks; ++b) {
        std::vector<int> rem(static_cast<size_t>(k), 0);   // rem[k-1]: highest
        // Block b takes data codewords b, b + blocks and so on, and divides them by the generator
        // through a shift register. The k remainders are written back interleaved the same way,
        // highest term first.
        for (size_t p = static_cast<size_t>(b); p < dataCount; p += static_cast<size_t>(blocks)) {
            const int feedback = AData[p] ^ rem[static_cast<size_t>(k - 1)];
            for (int j = k - 1; j >= 1; --j)
                rem[static_cast<size_t>(j)] = rem[static_cast<size_t>(j - 1)] ^ gf.Mult(feedback, g[static_cast<size_t>(j)]);
            rem[0] = gf.Mult(feedback, g[0]);
        }
        // The interleaved stream gives position p to block p modulo the block
        // count, also past the data: after 144 x 144's 1558 data codewords the
        // check codewords begin with block 8.
        const int first = ((b - static_cast<int>(dataCount)) % blocks + blocks) % blocks;
        for (int j = 0; j < k; ++j)
            out[dataCount + static_cast<size_t>(first + j * blocks)] =
                rem[static_cast<size_t>(k - 1 - j)];
    }
    return out;
}

std::vector<std::vector<int>> PlaceModules(const std::vector<int>& ACodewords, int ASizeIndex) {
    const SymbolSize& z = Sizes[ASizeIndex];
    // Each region carries a two-module border. 32 × 32 has 32 / 16 = 2 regions down and a 28-row
    // data area. Data row 14 lands at 14 + 2 + 1 = 17.
    const int regionsDown = (z.rows) / (z.regionRows + 2);
    const int regionsAcross = (z.cols) / (z.regionCols + 2);
    const int nrow = regionsDown * z.regionRows, ncol = regionsAcross * z.regionCols;
    const std::vector<int> bits = Placement(nrow, ncol, ACodewords).Run();
    std::vector<std::vector<int>> m(static_cast<size_t>(z.rows),
                                    std::vector<int>(static_cast<size_t>(z.cols), 0));
    for (int ry = 0; ry < regionsDown; ++ry)
        for (int rx = 0; rx < regionsAcross; ++rx) {
            const int top = ry * (z.regionRows + 2), left = rx * (z.regionCols + 2);
            const int bottom = top + z.regionRows + 1, right = left + z.regionCols + 1;
            // Each region's left column and bottom row are solid, while its top row and right
            // column alternate.
            for (int c = left; c <= right; ++c) {
                m[static_cast<size_t>(top)][static_cast<size_t>(c)] = c % 2 == 0 ? 1 : 0;
                m[static_cast<size_t>(bottom)][static_cast<size_t>(c)] = 1;
            }
            for (int r = top; r <= bottom; ++r) {
                m[static_cast<size_t>(r)][static_cast<size_t>(right)] = r % 2 == 1 ? 1 : 0;
                m[static_cast<size_t>(r)][static_cast<size_t>(left)] = 1;
            }
            m[static_cast<size_t>(bottom)][static_cast<size_t>(right)] = 1;
        }
    for (int r = 0; r < nrow; ++r)
        for (int c = 0; c < ncol; ++c)
            m[static_cast<size_t>(r + 2 * (r / z.regionRows) + 1)]
             [static_cast<size_t>(c + 2 * (c / z.regionCols) + 1)] =
                 bits[static_cast<size_t>(r * ncol + c)];
    return m;
}

}  // namespace datamatrix

// ---------------------------------------------------------------- the engine

QBarcodeIntEngine_DataMatrix::QBarcodeIntEngine_DataMatrix(Renderable* ABarcodeObject,
                                                           QBarcodeParams* ABParams,
                                                           int TypeOfCode)
    : QBarcode2DIntEngine(ABarcodeObject, ABParams) {
    if (DebugLevel > 101)
        lcout << "> > > (Project Manager) QBarcodeIntEngine_DataMatrix::"
                 "QBarcodeIntEngine_DataMatrix"
              << std::endl;
    // -1 selects the automatic size; any other value is used as a size index, and Run rejects it
    // if outside 0..AutomaticSize.
    CodeType = TypeOfCode == -1 ? datamatrix::AutomaticSize : TypeOfCode;
}

QBarcodeIntEngine_DataMatrix::~QBarcodeIntEngine_DataMatrix() {
    if (DebugLevel > 101)
        lcout << "> > > (Project Manager) QBarcodeIntEngine_DataMatrix::"
                 "~QBarcodeIntEngine_DataMatrix"
              << std::endl;
}

// With the box following the raster, the module size follows the box's
// longer side (a side below one module gives 2); a fixed box takes the
// largest size at which the whole symbol fits it.
int QBarcodeIntEngine_DataMatrix::ModuleSize(int a, int b) const {
    // For a fixed box, the result is the smaller fit along either side, capped at the raster
    // limit, and 0 when the symbol does not fit.
    if (BarcodeObject->autosize == 0)
        return std::min({a / CodeWidth, b / CodeHeight, ScaleFactorMax});
    int k;
    // The longer side is divided by its module count, rounding up when the remainder is above
    // half. For example, 100 dots over 22 modules gives 4 with remainder 12, which is over 11, so
    // 5.
    if (a >= b)
        k = a / CodeWidth + (a % CodeWidth > CodeWidth / 2 ? 1 : 0);
    else
        k = b / CodeHeight + (b % CodeHeight > CodeHeight / 2 ? 1 : 0);
    if (k < 1) k = 2;
    return std::min(k, ScaleFactorMax);
}

// Encodes the text at CodeType and sets CodeWidth and CodeHeight from the chosen size. It then
// picks the module size, builds BarFormat and fills a k-by-k square for each dark module, swapping
// width and height for quarter turns. It returns null for a missing object, text that cannot be
// encoded, or a module size below 1; otherwise the caller receives the new raster.
PrinterBitmap* QBarcodeIntEngine_DataMatrix::Generate() {
    if (DebugLevel > 101)
        lcout << "> > > (Project Manager) QBarcodeIntEngine_DataMatrix::Generate" << IDString()
              << std::endl;
    if (BarcodeObject == nullptr) return nullptr;
    Data = BParams->AsciiText;
    DataCount = static_cast<int>(Data.size());
    const std::optional<datamatrix::Encoded> encoded = datamatrix::EncodeText(Data, CodeType);
    if (!encoded) return nullptr;
    const datamatrix::SymbolSize& z = datamatrix::Sizes[encoded->size];
    CodeWidth = z.cols;
    CodeHeight = z.rows;
    const int rotation = BParams->ObjectRotate;
    const bool quarter = QuarterTurned(rotation);
    const int a = quarter ? BarcodeObject->height : BarcodeObject->width;
    const int b = quarter ? BarcodeObject->width : BarcodeObject->height;
    // The height limit divides by whichever symbol side ends up vertical after rotation.
    ScaleFactorMax = MaxRasterHeight / (quarter ? CodeWidth : CodeHeight);
    const int k = ModuleSize(a, b);
    if (k < 1) return nullptr;
    BarFormat = datamatrix::PlaceModules(
        datamatrix::AddCheckCodewords(encoded->codewords, encoded->size), encoded->size);
    const int W = CodeWidth * k, H = CodeHeight * k;
    auto* raster = quarter ? new PrinterBitmap(H, W) : new PrinterBitmap(W, H);
    for (int r = 0; r < CodeHeight; ++r)
        for (int c = 0; c < CodeWidth; ++c) {
            if (BarFormat[static_cast<size_t>(r)][static_cast<size_t>(c)] == 0) continue;
            int x = c, y = r;
            switch (rotation) {
                case 0: break;
                case 90: x = CodeHeight - 1 - r; y = c; break;
                case 180: x = CodeWidth - 1 - c; y = CodeHeight - 1 - r; break;
                case 270: x = r; y = CodeWidth - 1 - c; break;
                // A rotation other than the four right angles draws no modules.
                default: continue;
            }
            raster->FillRect(x * k, y * k, k, k);
        }
    return raster;
}
