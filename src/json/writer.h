// The JSON text of the report: escaping and the indented layout.
#pragma once

#include <string>
#include <string_view>

namespace tessary::json {

/// Appends `s` as a JSON string in double quotes. Escapes: \" \\ \n \r \t
/// \b \f; other bytes below 0x20 as \u00xx; < > & as \u003c \u003e \u0026;
/// U+2028 and U+2029 as \u2028 and \u2029; each byte that is not part of
/// valid UTF-8 as \ufffd. Everything else is copied as it is.
void AppendJsonString(std::string* out, std::string_view s);

/// Writes JSON values with two spaces of indentation per level, a member or
/// element on each line, and no final line feed. Object keys must be given
/// in ascending byte order; containers passed to Begin* must not stay empty.
///
/// Elements of a long array may be written apart, each by a writer of its
/// own (Elements), and joined into the array later (AppendElements), so
/// that they can be made in any thread and in any order.
class JsonWriter {
 public:
  explicit JsonWriter(std::string* out) : out_(out) {}

  /// A writer of elements that follow others in an array whose elements
  /// stand at `depth` (1 for those of a top-level array): each begins with
  /// the comma that separates it from the one before.
  static JsonWriter Elements(std::string* out, int depth) {
    JsonWriter w(out);
    w.depth_ = depth;
    w.first_ = false;
    return w;
  }

  /// Appends elements an Elements writer made at the depth of the array
  /// open here; the comma before the first element of the array is left
  /// out.
  void AppendElements(std::string_view elements);

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  /// Starts an object member; its value follows.
  void Key(std::string_view key);
  void String(std::string_view s);
  void Null();
  void Bool(bool b);
  /// A whole number, in decimal.
  void Number(unsigned long long n);
  /// `[]`: an array with no elements, which BeginArray cannot give.
  void EmptyArray();

 private:
  void BeforeValue();
  void NewLine();

  std::string* out_;
  int depth_ = 0;
  bool first_ = true;       // no element yet in the open container
  bool after_key_ = false;  // a value completes the member just keyed
};

}  // namespace tessary::json
