// A message: a format of the tool's own, typed by the arguments it takes,
// so that the compiler refuses a format that does not fit its type, and a
// message given other arguments than its type says.
//
// The format is UTF-8 and knows these conversions, and no others:
//   %s  a string (const char*)     %H  a host path (const char*)
//   %d  an int                     %%  a "%"
// Message<const char*, int> is a format with a string conversion, then an
// int one, in that order; a format is checked when the message is made,
// which is always when the tool is built (its constructor is consteval).
//
// The calls that print or fill in a message (ConsolePrint and ConsoleFail in
// host.h, FormatText in texts.h) take the message type from the arguments
// given: an argument of another type than a conversion takes (a std::string,
// a long, a size_t) leaves no such type, and a message of another type does
// not convert to it, so either mistake is a compile error.
#pragma once

#include <cstddef>
#include <type_traits>

// The type a conversion takes for an argument given as T: a string for a
// const char* or char*, an int for an int or a short (it widens without
// loss, as a C call widens it). Any other type has none.
template <class T>
struct MessageArgOf {};
template <>
struct MessageArgOf<const char*> {
  using type = const char*;
};
template <>
struct MessageArgOf<char*> {
  using type = const char*;
};
template <>
struct MessageArgOf<int> {
  using type = int;
};
template <>
struct MessageArgOf<short> {
  using type = int;
};
template <class T>
using MessageArg = typename MessageArgOf<T>::type;

// The conversion of a format at the byte after its "%": its letter ('s',
// 'H', 'd' or '%'), or 0 for one the tool does not know.
constexpr char ConversionAt(const char* p) {
  return p[0] == 's' || p[0] == 'H' || p[0] == 'd' || p[0] == '%' ? p[0] : 0;
}

// What a format is to the argument types `Args`.
enum class FormatFit { kFits, kUnknownConversion, kTooFewArguments, kTooManyArguments, kWrongType };

// The kind of argument a conversion takes: 's' a string, 'd' an int.
constexpr char KindTaken(char letter) { return letter == 'H' ? 's' : letter; }

// The kind of an argument type (const char* or int).
template <class T>
constexpr char KindOf() {
  return std::is_same_v<T, const char*> ? 's' : 'd';
}

template <class... Args>
constexpr FormatFit FitOf(const char* f) {
  constexpr char kinds[] = {KindOf<Args>()..., 0};  // 0: an array for no arguments too
  std::size_t used = 0;
  for (; *f; ++f) {
    if (*f != '%') continue;
    const char c = ConversionAt(++f);
    if (c == 0) return FormatFit::kUnknownConversion;
    if (c == '%') continue;
    if (used == sizeof...(Args)) return FormatFit::kTooFewArguments;
    if (kinds[used++] != KindTaken(c)) return FormatFit::kWrongType;
  }
  return used < sizeof...(Args) ? FormatFit::kTooManyArguments : FormatFit::kFits;
}

// The argument types a message can take.
template <class T>
constexpr bool IsMessageArg = std::is_same_v<T, const char*> || std::is_same_v<T, int>;

// Never defined: a consteval constructor that calls one is no constant
// expression, and the compiler names the call in its error.
void TheFormatHasAConversionTheToolDoesNotKnow();
void TheFormatHasMoreConversionsThanTheMessageTypeHasArguments();
void TheFormatHasFewerConversionsThanTheMessageTypeHasArguments();
void AConversionOfTheFormatTakesAnotherTypeThanTheMessageTypeSays();

template <class... Args>
class Message {
  static_assert((IsMessageArg<Args> && ...), "a message takes const char* and int arguments only");

 public:
  template <std::size_t N>
  consteval Message(const char (&format)[N]) : utf8(format) {
    switch (FitOf<Args...>(format)) {
      case FormatFit::kFits:
        break;
      case FormatFit::kUnknownConversion:
        TheFormatHasAConversionTheToolDoesNotKnow();
        break;
      case FormatFit::kTooFewArguments:
        TheFormatHasMoreConversionsThanTheMessageTypeHasArguments();
        break;
      case FormatFit::kTooManyArguments:
        TheFormatHasFewerConversionsThanTheMessageTypeHasArguments();
        break;
      case FormatFit::kWrongType:
        AConversionOfTheFormatTakesAnotherTypeThanTheMessageTypeSays();
        break;
    }
  }

  const char* utf8;  // the format as written
};

// The message type that arguments of types Given take.
template <class... Given>
using MessageFor = Message<MessageArg<Given>...>;

// One argument as the formatting reads it when the tool runs: a string or
// a number, by the conversion that takes it.
struct ArgValue {
  const char* text = nullptr;
  int number = 0;
  ArgValue() = default;
  ArgValue(const char* s) : text(s) {}
  ArgValue(int n) : number(n) {}
};

// Walks a format filled in with `args` (which its message type fits):
// plain(p, n) for each run of its own text (a "%%" as a run "%"), then
// conversion(letter, arg) for each conversion (ConversionAt's letters).
template <class Plain, class Convert>
void WalkFormat(const char* f, const ArgValue* args, Plain&& plain, Convert&& conversion) {
  while (*f) {
    const char* run = f;
    while (*f && *f != '%') ++f;
    if (f > run) plain(run, static_cast<std::size_t>(f - run));
    if (!*f) return;
    const char c = ConversionAt(++f);
    if (c == 0) return;  // a message's type lets none through
    ++f;
    if (c == '%')
      plain("%", 1);
    else
      conversion(c, *args++);
  }
}
