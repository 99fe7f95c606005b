// src/json_writer.cpp: the record JSON of a value's bytes, as json.dumps writes what json.loads
// makes of them (json_write_record, json_records.h).
//
// The bytes are read into a tree of nodes first, with a stack of their own (values nest as deep as
// the reader accepts): an object's members must be put in the order of the dict json.loads builds,
// which a key met twice changes (its first place, its last value), before any of it is written.
// Then the tree is written depth first, again with a stack of its own.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "json_numbers.h"
#include "json_records.h"
#include "json_text.h"
#include "utf8.h"

namespace {

struct Node {
    enum Kind : unsigned char { kObject, kList, kString, kScalar };
    Kind kind;
    bool escaped = false;         // a string with a backslash in it
    std::size_t begin = 0;        // a string's opening quote; a scalar's first byte
    std::size_t end = 0;          // one past a string's closing quote or a scalar's last byte
    std::int64_t first = -1;      // a container's first child
    std::int64_t next = -1;       // the next child of the same container
    std::int64_t key = -1;        // an object member's key (a string node)
};

struct Tree {
    std::string_view bytes;
    std::vector<Node> nodes;
};

// The code points of a string node's text, surrogates left alone, in a form where equal texts have
// equal bytes (UTF-8, a lone surrogate as its three-byte form).
void key_code_points(const Tree& tree, const Node& node, std::string& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(tree.bytes.data()) + node.begin + 1;
    const auto* end = reinterpret_cast<const unsigned char*>(tree.bytes.data()) + node.end - 1;
    while (p < end) {
        if (*p != '\\') {
            out += static_cast<char>(*p++);
            continue;
        }
        const char32_t c = json_decode_escape(p, end);
        char bytes[4];
        char* stop = bytes;
        if (json_is_high_surrogate(c) || json_is_low_surrogate(c)) {
            *stop++ = static_cast<char>(0xE0 | (c >> 12));
            *stop++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *stop++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            stop = utf8_put(bytes, c);
        }
        out.append(bytes, stop);
    }
}

// Puts the members of `object` in the order of the dict json.loads builds from them: a key met
// again keeps its first place and takes the value of its last occurrence.
void order_members(Tree& tree, Node& object) {
    // Most objects have a few keys, none twice, none with an escape: their raw texts, compared in
    // place, show it without a copy.
    constexpr int kFewKeys = 32;
    bool plain = true;
    bool repeated = false;
    int count = 0;
    for (std::int64_t a = object.first; a >= 0 && plain && !repeated; a = tree.nodes[a].next) {
        if (++count > kFewKeys) {
            plain = false;
            break;
        }
        const Node& key_a = tree.nodes[tree.nodes[a].key];
        plain = !key_a.escaped;
        const std::string_view text_a = tree.bytes.substr(key_a.begin, key_a.end - key_a.begin);
        for (std::int64_t b = object.first; b != a && plain && !repeated; b = tree.nodes[b].next) {
            const Node& key_b = tree.nodes[tree.nodes[b].key];
            repeated = text_a == tree.bytes.substr(key_b.begin, key_b.end - key_b.begin);
        }
    }
    if (plain && !repeated) return;
    std::vector<std::int64_t> members;
    for (std::int64_t m = object.first; m >= 0; m = tree.nodes[m].next) members.push_back(m);
    if (members.size() < 2) return;
    std::vector<std::string> keys(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        const Node& key = tree.nodes[tree.nodes[members[i]].key];
        if (key.escaped) {
            key_code_points(tree, key, keys[i]);
        } else {
            keys[i].assign(tree.bytes.substr(key.begin + 1, key.end - key.begin - 2));
        }
    }
    std::unordered_map<std::string_view, std::size_t> last;
    last.reserve(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) last[keys[i]] = i;
    if (last.size() == members.size()) return;  // no key twice
    std::vector<std::int64_t> ordered;
    for (std::size_t i = 0; i < members.size(); ++i) {
        auto found = last.find(keys[i]);
        if (found == last.end()) continue;  // placed at its first occurrence already
        const std::int64_t value = members[found->second];
        tree.nodes[value].key = tree.nodes[members[i]].key;  // the dict keeps its first key
        ordered.push_back(value);
        last.erase(found);
    }
    object.first = ordered.front();
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        tree.nodes[ordered[i]].next = i + 1 < ordered.size() ? ordered[i + 1] : -1;
    }
}

// The end of the string whose opening quote is at `at`, or 0 when it does not end.
std::size_t string_end(std::string_view bytes, std::size_t at, bool& escaped) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t i = at + 1; i < bytes.size(); ++i) {
        if (data[i] == '"') {
            return utf8_valid(data + at + 1, i - at - 1) ? i + 1 : 0;
        }
        if (data[i] == '\\') {
            escaped = true;
            if (i + 1 >= bytes.size()) return 0;
            switch (data[i + 1]) {
                case 'u':
                    if (i + 5 >= bytes.size() || json_hex4(data + i + 2) < 0) return 0;
                    i += 5;
                    break;
                case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
                    ++i;
                    break;
                default:
                    return 0;
            }
        } else if (data[i] < 0x20) {
            return 0;
        }
    }
    return 0;
}

// Fills the string node of the string whose opening quote is at `at`; false when it does not end.
bool read_string(std::string_view bytes, std::size_t at, Node& node) {
    node.begin = at;
    node.end = string_end(bytes, at, node.escaped);
    return node.end != 0;
}

bool is_scalar_byte(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '+' ||
           c == '.';
}

// True for a literal or a number of JSON's grammar (NaN and the infinities among them).
bool is_scalar(std::string_view text) {
    if (text == "true" || text == "false" || text == "null" || text == "NaN" || text == "Infinity" ||
        text == "-Infinity") {
        return true;
    }
    std::size_t i = text.starts_with('-') ? 1 : 0;
    auto digits = [&] {
        const std::size_t from = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        return i - from;
    };
    if (i < text.size() && text[i] == '0') {
        ++i;
    } else if (digits() == 0) {
        return false;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (digits() == 0) return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
        if (digits() == 0) return false;
    }
    return i == text.size();
}

// Reads `bytes` (one JSON value, white space around it allowed) into `tree`; false when they are
// not one.
bool read_tree(Tree& tree) {
    const std::string_view bytes = tree.bytes;
    std::vector<std::int64_t> open;   // the containers open, innermost last
    std::vector<std::int64_t> last;   // the last child of each
    std::int64_t pending_key = -1;
    std::size_t i = 0;
    auto skip = [&] {
        while (i < bytes.size() && json_is_white_space(static_cast<unsigned char>(bytes[i]))) ++i;
    };
    // Adds a node as the next child of the innermost container.
    auto add = [&](Node node) -> std::int64_t {
        const auto index = static_cast<std::int64_t>(tree.nodes.size());
        if (!open.empty()) {
            node.key = pending_key;
            pending_key = -1;
            if (last.back() < 0) {
                tree.nodes[open.back()].first = index;
            } else {
                tree.nodes[last.back()].next = index;
            }
            last.back() = index;
        }
        tree.nodes.push_back(node);
        return index;
    };
    skip();
    for (;;) {
        // A value at i.
        if (i >= bytes.size()) return false;
        const char c = bytes[i];
        if (c == '{' || c == '[') {
            const std::int64_t index = add(Node{c == '{' ? Node::kObject : Node::kList});
            open.push_back(index);
            last.push_back(-1);
            ++i;
            skip();
            if (i < bytes.size() && bytes[i] == (c == '{' ? '}' : ']')) {
                ++i;
                open.pop_back();
                last.pop_back();
            } else if (c == '[') {
                continue;
            }
        } else if (c == '"') {
            Node node{Node::kString};
            if (!read_string(bytes, i, node)) return false;
            add(node);
            i = node.end;
        } else if (is_scalar_byte(c)) {
            Node node{Node::kScalar};
            node.begin = i;
            while (i < bytes.size() && is_scalar_byte(bytes[i])) ++i;
            node.end = i;
            if (!is_scalar(bytes.substr(node.begin, node.end - node.begin))) return false;
            add(node);
        } else {
            return false;
        }
        // After a value, or an empty container: close what ends here, then find the next value.
        for (;;) {
            if (open.empty()) {
                skip();
                return i == bytes.size();
            }
            Node& container = tree.nodes[open.back()];
            skip();
            if (i >= bytes.size()) return false;
            const char close = container.kind == Node::kObject ? '}' : ']';
            if (bytes[i] == close) {
                ++i;
                if (container.kind == Node::kObject) order_members(tree, tree.nodes[open.back()]);
                open.pop_back();
                last.pop_back();
                continue;
            }
            if ((bytes[i] == ',') != (last.back() >= 0)) return false;  // a comma between two children only
            if (bytes[i] == ',') ++i;
            skip();
            break;
        }
        if (tree.nodes[open.back()].kind == Node::kObject) {
            // A member: its key, then the value.
            Node key{Node::kString};
            if (i >= bytes.size() || bytes[i] != '"' || !read_string(bytes, i, key)) return false;
            pending_key = static_cast<std::int64_t>(tree.nodes.size());
            tree.nodes.push_back(key);
            i = key.end;
            skip();
            if (i >= bytes.size() || bytes[i] != ':') return false;
            ++i;
            skip();
        }
    }
}

// Appends the escaped form of `c` as json.dumps writes it with ensure_ascii.
void append_escaped(char32_t c, std::string& out) {
    static constexpr char kHex[] = "0123456789abcdef";
    switch (c) {
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        case '\b': out += "\\b"; return;
        case '\f': out += "\\f"; return;
        default: break;
    }
    if (c >= 0x20 && c < 0x7F) {
        out += static_cast<char>(c);
        return;
    }
    auto unit = [&](char32_t u) {
        const char text[6] = {'\\', 'u', kHex[(u >> 12) & 15], kHex[(u >> 8) & 15], kHex[(u >> 4) & 15], kHex[u & 15]};
        out.append(text, 6);
    };
    if (c > 0xFFFF) {
        c -= 0x10000;
        unit(0xD800 + (c >> 10));
        unit(0xDC00 + (c & 0x3FF));
    } else {
        unit(c);
    }
}

void append_string(const Tree& tree, const Node& node, std::string& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(tree.bytes.data()) + node.begin + 1;
    const auto* end = reinterpret_cast<const unsigned char*>(tree.bytes.data()) + node.end - 1;
    out += '"';
    while (p < end) {
        const unsigned char c = *p;
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            const unsigned char* run = p;
            while (p < end && *p >= 0x20 && *p < 0x7F && *p != '"' && *p != '\\') ++p;
            out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        } else if (c == '\\') {
            append_escaped(json_decode_escape(p, end), out);
        } else if (c >= 0x80) {
            const std::string_view rest(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p));
            std::size_t at = 0;
            if (utf8_sequence_length(c) > rest.size()) return;  // cut short: not from the reader
            append_escaped(utf8_next(rest, at), out);
            p += at;
        } else {
            append_escaped(c, out);
            ++p;
        }
    }
    out += '"';
}

// Writes the tree depth first.
void write_tree(const Tree& tree, std::string& out) {
    struct Open {
        std::int64_t container;
        std::int64_t child;  // the next child to write
        bool first;
    };
    std::vector<Open> open;
    std::int64_t at = 0;
    for (;;) {
        const Node& node = tree.nodes[at];
        if (node.key >= 0) {
            append_string(tree, tree.nodes[node.key], out);
            out += ": ";
        }
        switch (node.kind) {
            case Node::kString:
                append_string(tree, node, out);
                break;
            case Node::kScalar: {
                const std::string_view text = tree.bytes.substr(node.begin, node.end - node.begin);
                if (text == "true" || text == "false" || text == "null") {
                    out += text;
                } else {
                    json_number_append(text, out);
                }
                break;
            }
            case Node::kObject:
            case Node::kList:
                out += node.kind == Node::kObject ? '{' : '[';
                open.push_back({at, node.first, true});
                break;
        }
        // The next node to write, closing the containers that are done.
        for (;;) {
            if (open.empty()) return;
            Open& top = open.back();
            if (top.child < 0) {
                out += tree.nodes[top.container].kind == Node::kObject ? '}' : ']';
                open.pop_back();
                continue;
            }
            if (!top.first) out += ", ";
            top.first = false;
            at = top.child;
            top.child = tree.nodes[at].next;
            break;
        }
    }
}

}  // namespace

bool json_write_record(std::string_view value, const JsonReadOptions& options, std::string& out) {
    (void)options;  // the bytes were read with them; every number they hold is written as it reads
    Tree tree{value, {}};
    if (!read_tree(tree) || tree.nodes.empty()) return false;
    write_tree(tree, out);
    return true;
}
