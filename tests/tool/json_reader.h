// A small reader of the JSON the command writes (--json), for the tests:
// objects, arrays, strings with escapes, numbers, literals.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace tooltest {

// A JSON value as the command writes it, read back so the tests can
// look at members by name: numbers as text, strings unescaped.
struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    std::string text; // Number, String; "true" or "false" for Bool
    std::vector<Json> items;
    std::vector<std::string> keys; // Object: the members' names, in order
    std::vector<Json> members;     // and their values

    const Json &operator[](const std::string &name) const {
        static const Json none;
        for (size_t i = 0; i < keys.size(); ++i) {
            if (keys[i] == name)
                return members[i];
        }
        return none;
    }
    const Json &operator[](size_t i) const {
        static const Json none;
        return i < items.size() ? items[i] : none;
    }
    bool has(const std::string &name) const {
        return std::find(keys.begin(), keys.end(), name) != keys.end();
    }
    // A header's fields ({"name", "value"} objects) by name; the first of a name.
    const Json &field(const std::string &name) const {
        static const Json none;
        for (const Json &f : items) {
            if (f["name"].text == name)
                return f["value"];
        }
        return none;
    }
};

class JsonParser {
public:
    explicit JsonParser(const std::string &text) : s_(text) {}
    Json whole() {
        Json v = value();
        space();
        if (at_ != s_.size())
            fail("text after the value");
        return v;
    }

private:
    [[noreturn]] void fail(const char *what) {
        throw std::runtime_error(std::string(what) + " at " + std::to_string(at_));
    }
    void space() {
        while (at_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[at_])))
            ++at_;
    }
    bool take(char c) {
        space();
        if (at_ < s_.size() && s_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    std::string string() {
        if (!take('"'))
            fail("no string");
        std::string out;
        while (at_ < s_.size() && s_[at_] != '"') {
            char c = s_[at_++];
            if (static_cast<unsigned char>(c) < 0x20)
                fail("a control byte in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= s_.size())
                fail("a cut escape");
            char e = s_[at_++];
            if (e == 'n')
                out += '\n';
            else if (e == 't')
                out += '\t';
            else if (e == 'u') {
                // the writer escapes only bytes below 0x100 this way
                out += static_cast<char>(std::stoul(s_.substr(at_, 4), nullptr, 16));
                at_ += 4;
            } else
                out += e;
        }
        if (!take('"'))
            fail("an open string");
        return out;
    }
    Json value() {
        space();
        Json v;
        if (take('{')) {
            v.kind = Json::Object;
            if (take('}'))
                return v;
            do {
                v.keys.push_back(string());
                if (!take(':'))
                    fail("no colon");
                v.members.push_back(value());
            } while (take(','));
            if (!take('}'))
                fail("an open object");
        } else if (take('[')) {
            v.kind = Json::Array;
            if (take(']'))
                return v;
            do
                v.items.push_back(value());
            while (take(','));
            if (!take(']'))
                fail("an open array");
        } else if (at_ < s_.size() && s_[at_] == '"') {
            v.kind = Json::String;
            v.text = string();
        } else if (s_.compare(at_, 4, "null") == 0) {
            at_ += 4;
        } else if (s_.compare(at_, 4, "true") == 0 || s_.compare(at_, 5, "false") == 0) {
            v.kind = Json::Bool;
            v.text = s_[at_] == 't' ? "true" : "false";
            at_ += v.text.size();
        } else {
            v.kind = Json::Number;
            while (at_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[at_])) ||
                                       std::strchr("-+.eE", s_[at_])))
                v.text += s_[at_++];
            if (v.text.empty())
                fail("no value");
        }
        return v;
    }
    const std::string &s_;
    size_t at_ = 0;
};

// Whether text is one JSON value and nothing else.
inline bool IsOneJsonValue(const std::string &text) {
    try {
        JsonParser(text).whole();
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace tooltest
