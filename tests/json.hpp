// A small JSON reader for the tests: enough to take sign-check-verify's
// --format=json apart and to fail on anything that is not JSON.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sign_check::json {

// Turns JSON text into a tree of Values by recursive descent, and throws at the first thing it
// cannot accept. The free parse() puts a Reader over the text, and document() reads one value and
// insists that nothing but blanks follows it. Inside, the member parse() picks a method by the
// value's first character, and object() and array() call back into it for what they hold. They
// share one position, at_, which only moves forward. In a Value, type says which of the other
// fields was filled in; the rest keep their defaults.
struct Value {
    enum class Type { null, boolean, number, string, array, object };
    Type type = Type::null;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<Value> array;
    std::map<std::string, Value> object;

    // A missing key and a Value that is not an object throw alike. The reference points into this
    // Value, so it must not outlive it.
    [[nodiscard]] const Value& at(const std::string& key) const
    {
        const auto found = object.find(key);
        if (type != Type::object || found == object.end()) {
            throw std::runtime_error("no member \"" + key + "\"");
        }
        return found->second;
    }
};

class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    // The whole text as one value; throws std::runtime_error if it is not.
    Value document()
    {
        Value value = parse();
        skip_blanks();
        // parse() stops right after the value, so "1 2" gives 1 and is refused here, at byte 2.
        if (at_ != text_.size()) {
            fail("text after the document");
        }
        return value;
    }

  private:
    // The byte given is where reading had got to: after next() that is one past the character
    // refused.
    [[noreturn]] void fail(const std::string& what) const
    {
        throw std::runtime_error("JSON: " + what + " at byte " + std::to_string(at_));
    }

    void skip_blanks()
    {
        while (at_ < text_.size() &&
               std::string_view(" \t\r\n").find(text_[at_]) != std::string_view::npos) {
            ++at_;
        }
    }

    char next()
    {
        if (at_ >= text_.size()) {
            fail("unexpected end");
        }
        return text_[at_++];
    }

    void expect(std::string_view word)
    {
        // substr() cuts short at the end of the text, so "tru" compares unequal instead of being
        // read past.
        if (text_.substr(at_, word.size()) != word) {
            fail("expected " + std::string(word));
        }
        at_ += word.size();
    }

    // NOLINTNEXTLINE(misc-no-recursion): a JSON value holds values
    Value parse()
    {
        skip_blanks();
        if (at_ >= text_.size()) {
            fail("unexpected end");
        }
        Value value;
        switch (text_[at_]) {
        case '{':
            return object();
        case '[':
            return array();
        case '"':
            ++at_;
            value.type = Value::Type::string;
            value.string = string_rest();
            return value;
        case 't':
        case 'f':
            value.type = Value::Type::boolean;
            // The first letter settles which word must follow; expect() then checks all of it,
            // that letter included.
            value.boolean = text_[at_] == 't';
            expect(value.boolean ? "true" : "false");
            return value;
        case 'n':
            expect("null");
            return value;
        default:
            // Whatever starts no other value lands here, and number() refuses it if it is no
            // number either.
            return number();
        }
    }

    // NOLINTNEXTLINE(misc-no-recursion): its members are values
    Value object()
    {
        Value value;
        value.type = Value::Type::object;
        ++at_;
        skip_blanks();
        // An empty object is handled before the loop, which demands a name each time round, so
        // "{\"a\":1,}" fails at the brace.
        if (text_.substr(at_, 1) == "}") {
            ++at_;
            return value;
        }
        for (;;) {
            skip_blanks();
            if (next() != '"') {
                fail("expected a member name");
            }
            std::string key = string_rest();
            skip_blanks();
            if (next() != ':') {
                fail("expected ':'");
            }
            // emplace() leaves an existing member alone and reports false, which makes a repeated
            // name an error.
            if (!value.object.emplace(key, parse()).second) {
                fail("member \"" + key + "\" twice");
            }
            skip_blanks();
            const char after = next();
            if (after == '}') {
                return value;
            }
            if (after != ',') {
                fail("expected ',' or '}'");
            }
        }
    }

    // NOLINTNEXTLINE(misc-no-recursion): its items are values
    Value array()
    {
        Value value;
        value.type = Value::Type::array;
        ++at_;
        skip_blanks();
        if (text_.substr(at_, 1) == "]") {
            ++at_;
            return value;
        }
        for (;;) {
            // After a comma a value has to come: in "[1,]" parse() hands the bracket to number(),
            // which fails.
            value.array.push_back(parse());
            skip_blanks();
            const char after = next();
            if (after == ']') {
                return value;
            }
            if (after != ',') {
                fail("expected ',' or ']'");
            }
        }
    }

    Value number()
    {
        const std::size_t start = at_;
        if (text_[at_] == '-') {
            ++at_;
        }
        const std::size_t digits = at_;
        while (at_ < text_.size() &&
               std::string_view("0123456789.eE+-").find(text_[at_]) != std::string_view::npos) {
            ++at_;
        }
        // Nothing was taken after the optional minus, as for "-" or "x".
        if (at_ == digits) {
            fail("unexpected character");
        }
        Value value;
        value.type = Value::Type::number;
        std::size_t used = 0;
        const std::string number(text_.substr(start, at_ - start));
        value.number = std::stod(number, &used);
        // The loop above takes any mix of these characters; for "1-2" stod() uses one of the
        // three, so the text is refused.
        if (used != number.size()) {
            fail("bad number");
        }
        return value;
    }

    // A string's rest, after its opening quote.
    std::string string_rest()
    {
        std::string out;
        for (;;) {
            const char c = next();
            if (c == '"') {
                return out;
            }
            // Without the cast, bytes from 0x80 up would be negative where char is signed, and
            // UTF-8 text would be refused.
            if (static_cast<unsigned char>(c) < 0x20) {
                fail("control character in a string");
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            const char e = next();
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'u': {
                const std::string hex(text_.substr(at_, 4));
                // Checked before stoul(), which would also take blanks, a sign or fewer digits.
                if (hex.size() != 4 ||
                    hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
                    fail("bad \\u escape");
                }
                at_ += 4;
                const unsigned long code = std::stoul(hex, nullptr, 16);
                if (code < 0x80) {
                    out += static_cast<char>(code);
                } else if (code < 0x800) {
                    // Two bytes of UTF-8: 00e9 gives 0xC3 from the upper bits and 0xA9 from the
                    // lower six.
                    out += static_cast<char>(0xC0 | (code >> 6U));
                    out += static_cast<char>(0x80 | (code & 0x3FU));
                } else {
                    out += static_cast<char>(0xE0 | (code >> 12U));
                    out += static_cast<char>(0x80 | ((code >> 6U) & 0x3FU));
                    out += static_cast<char>(0x80 | (code & 0x3FU));
                }
                break;
            }
            default:
                fail("bad escape");
            }
        }
    }

    // A view, not a copy: the caller's text must outlive the Reader.
    std::string_view text_;
    std::size_t at_ = 0;
};

// The Value owns its strings, so text need only last for this call.
inline Value parse(std::string_view text)
{
    return Reader(text).document();
}

} // namespace sign_check::json
