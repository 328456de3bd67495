// The driver's wire format: one flat JSON object per request line, one JSON
// object per answer line. Only what the harness sends is understood.
#pragma once
#include <map>
#include <string>
#include <vector>

// A request: keys mapped to string, integer, boolean or null values.
class Request {
  public:
    // Parses one line; false (with error()) when it is not a flat object.
    bool Parse(const std::string& line);
    const std::string& error() const { return error_; }

    bool Has(const std::string& key) const;
    std::string Str(const std::string& key, const std::string& fallback = "") const;
    long long Int(const std::string& key, long long fallback = 0) const;
    bool Bool(const std::string& key, bool fallback = false) const;

  private:
    enum class Kind { Null, String, Number, Boolean };
    struct Value {
        Kind kind = Kind::Null;
        std::string text; // String: the decoded text (UTF-8)
        long long number = 0;
        bool flag = false;
    };
    std::map<std::string, Value> values_;
    std::string error_;
};

// Builds one answer line. Keys and strings are UTF-8; the builder inserts
// the commas, the caller keeps Begin/End balanced.
class JsonWriter {
  public:
    JsonWriter& BeginObject(const char* key = nullptr);
    JsonWriter& EndObject();
    JsonWriter& BeginArray(const char* key = nullptr);
    JsonWriter& EndArray();
    JsonWriter& Str(const char* key, const std::string& value);
    JsonWriter& Str(const char* key, const std::wstring& value);
    JsonWriter& Int(const char* key, long long value);
    JsonWriter& Bool(const char* key, bool value);
    JsonWriter& Null(const char* key);
    // A rectangle as [left, top, right, bottom].
    JsonWriter& Rect(const char* key, long left, long top, long right, long bottom);
    const std::string& text() const { return out_; }

  private:
    void Prefix(const char* key);
    void Quoted(const std::string& value);
    std::string out_;
    std::vector<bool> needComma_;
};

std::string Utf8(const std::wstring& text);
std::wstring Wide(const std::string& utf8);
