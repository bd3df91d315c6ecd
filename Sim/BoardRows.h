// The rows that the key tables of Sim/BoardKeys.cpp are made of: one row per key of an object
// (its name, how its value is read into the record and written from it, whether it is needed,
// and for a fault key the report line), and the builders of rows by the kind of value a member
// holds, so that a table row names a key, a member and a kind.
#pragma once

#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Sim/BoardValues.h"
#include "Sim/FaultKeys.h"

namespace sim::boardfile {

using Report = void (*)(const BoardConfig &Board, const FaultEvidence &Run,
                        std::vector<FaultLine> &Out);

template <typename Record>
struct Key {
  const char *Name;
  void (*Parse)(const Json &Value, const std::string &Path, Record &Into);
  OrderedJson (*Dump)(const Record &From);  // null: read, never written; discarded: left out
  bool Required = false;
  bool Fault = false;  // held off before faults.from_boot, and laid over a board by name
  bool Laid = false;   // laid over a board by name (a fault, or board state a fault row sets)
  Report ReportFault = nullptr;  // the fault's report lines, while it is active
};
template <typename Record>
using Keys = std::span<const Key<Record>>;

template <typename Record>
constexpr Key<Record> AsFault(Key<Record> Row, Report Lines) {
  Row.Fault = true;
  Row.Laid = true;
  Row.ReportFault = Lines;
  return Row;
}

// Board state that a fault-matrix row sets beside its faults (the timer's count at power-on, the
// MCU's power-on registers): laid over another board with the faults, never held off.
template <typename Record>
constexpr Key<Record> AsLaid(Key<Record> Row) {
  Row.Laid = true;
  return Row;
}

template <typename Record>
std::vector<std::string> KeyNames(Keys<Record> Rows) {
  std::vector<std::string> Names;
  for (const Key<Record> &Row : Rows) {
    Names.push_back(Row.Name);
  }
  return Names;
}

// An object read by its rows: every key must be one of them, the required ones present, and
// each row reads its key in row order (a row may rely on the ones above it).
template <typename Record>
void ParseRecord(const Json &Value, const std::string &Path, Keys<Record> Rows, Record &Into) {
  if (!Value.is_object()) {
    Fail(Path, "expected an object");
  }
  for (auto Item = Value.begin(); Item != Value.end(); ++Item) {
    const std::string &Name = Item.key();
    if (std::none_of(Rows.begin(), Rows.end(),
                     [&](const Key<Record> &Row) { return Name == Row.Name; })) {
      throw BoardError(Join(Path, Name) + ": unknown field", Name, KeyNames(Rows));
    }
  }
  for (const Key<Record> &Row : Rows) {
    if (Row.Required && !Value.contains(Row.Name)) {
      Fail(Join(Path, Row.Name), "required");
    }
  }
  for (const Key<Record> &Row : Rows) {
    if (const auto Item = Value.find(Row.Name); Item != Value.end()) {
      Row.Parse(*Item, Join(Path, Row.Name), Into);
    }
  }
}

template <typename Record>
OrderedJson DumpRecord(const Record &From, Keys<Record> Rows) {
  OrderedJson Out = OrderedJson::object();
  for (const Key<Record> &Row : Rows) {
    if (Row.Dump != nullptr) {
      OrderedJson Value = Row.Dump(From);
      if (!Value.is_discarded()) {
        Out[Row.Name] = std::move(Value);
      }
    }
  }
  return Out;
}

inline OrderedJson Omitted() {
  return OrderedJson(OrderedJson::value_t::discarded);
}

// A list of records, each read by its rows and then by Check, which sees the element's JSON,
// its path and the records before it.
template <typename Record, typename CheckEach>
std::vector<Record> ParseList(const Json &Value, const std::string &Path, Keys<Record> Rows,
                              CheckEach &&Check) {
  std::vector<Record> Out;
  Out.reserve(Array(Value, Path).size());
  for (size_t At = 0; At < Value.size(); At++) {
    const std::string Element = Index(Path, At);
    Record Entry;
    ParseRecord(Value[At], Element, Rows, Entry);
    Check(Value[At], Element, Entry, std::as_const(Out));
    Out.push_back(std::move(Entry));
  }
  return Out;
}

template <typename Record>
std::vector<Record> ParseList(const Json &Value, const std::string &Path, Keys<Record> Rows) {
  return ParseList<Record>(Value, Path, Rows, [](const auto &...) {});
}

template <typename Record>
OrderedJson DumpList(const std::vector<Record> &From, Keys<Record> Rows) {
  OrderedJson Out = OrderedJson::array();
  for (const Record &Entry : From) {
    Out.push_back(DumpRecord(Entry, Rows));
  }
  return Out;
}

// Rows by the kind of their value.

template <typename T>
struct MemberTraits;
template <typename C, typename M>
struct MemberTraits<M C::*> {
  using Record = C;
  using Type = M;
};
template <auto Member>
using RecordOf = typename MemberTraits<decltype(Member)>::Record;
template <auto Member>
using TypeOf = typename MemberTraits<decltype(Member)>::Type;

constexpr int kDecimal = -1;

// A number of at most Max, written as a JSON integer (kDecimal) or in hex of Digits digits.
template <auto Member, uint64_t Max, int Digits>
constexpr Key<RecordOf<Member>> NumberKey(const char *Name, bool Required = false) {
  return {Name,
          [](const Json &V, const std::string &P, RecordOf<Member> &R) {
            R.*Member = static_cast<TypeOf<Member>>(Number(V, P, Max));
          },
          [](const RecordOf<Member> &R) -> OrderedJson {
            if constexpr (Digits == kDecimal) {
              return R.*Member;
            } else {
              return Hex(R.*Member, Digits);
            }
          },
          Required};
}

template <auto Member>
constexpr Key<RecordOf<Member>> FlagKey(const char *Name) {
  return {
      Name,
      [](const Json &V, const std::string &P, RecordOf<Member> &R) { R.*Member = Boolean(V, P); },
      [](const RecordOf<Member> &R) -> OrderedJson { return R.*Member; }};
}

template <auto Member>
constexpr Key<RecordOf<Member>> TextKey(const char *Name, bool Required = false) {
  return {Name,
          [](const Json &V, const std::string &P, RecordOf<Member> &R) { R.*Member = Text(V, P); },
          [](const RecordOf<Member> &R) -> OrderedJson { return R.*Member; }, Required};
}

// Texts, as a list.
template <auto Member>
constexpr Key<RecordOf<Member>> TextsKey(const char *Name) {
  return {Name,
          [](const Json &V, const std::string &P, RecordOf<Member> &R) {
            for (size_t At = 0; At < Array(V, P).size(); At++) {
              (R.*Member).push_back(Text(V[At], Index(P, At)));
            }
          },
          [](const RecordOf<Member> &R) -> OrderedJson { return R.*Member; }};
}

// Byte values (addresses, registers) of at most Max, as a list of 0x hex texts.
template <auto Member, uint64_t Max>
constexpr Key<RecordOf<Member>> ByteListKey(const char *Name) {
  return {Name,
          [](const Json &V, const std::string &P, RecordOf<Member> &R) {
            std::vector<uint8_t> Values;
            for (size_t At = 0; At < Array(V, P).size(); At++) {
              Values.push_back(static_cast<uint8_t>(Number(V[At], Index(P, At), Max)));
            }
            R.*Member = std::move(Values);
          },
          [](const RecordOf<Member> &R) -> OrderedJson {
            OrderedJson Out = OrderedJson::array();
            for (const uint8_t Value : R.*Member) {
              Out.push_back(Hex(Value, 2));
            }
            return Out;
          }};
}

// Byte data of a fixed size (a std::array) or of any size (a std::vector).
template <auto Member>
constexpr Key<RecordOf<Member>> BytesKey(const char *Name) {
  return {Name,
          [](const Json &V, const std::string &P, RecordOf<Member> &R) {
            auto &Target = R.*Member;
            if constexpr (requires { Target.resize(0); }) {
              Target = Bytes(V, P, std::nullopt);
            } else {
              const std::vector<uint8_t> Data = Bytes(V, P, Target.size());
              std::copy(Data.begin(), Data.end(), Target.begin());
            }
          },
          [](const RecordOf<Member> &R) -> OrderedJson { return BytesToJson(R.*Member); }};
}

template <auto Member, const auto &Names>
constexpr Key<RecordOf<Member>> ChoiceKey(const char *Name) {
  using State = TypeOf<Member>;
  return {
      Name,
      [](const Json &V, const std::string &P, RecordOf<Member> &R) {
        R.*Member = Choice<State>(V, P, Names);
      },
      [](const RecordOf<Member> &R) -> OrderedJson { return ChoiceName<State>(R.*Member, Names); }};
}

// An object read by its own rows into a member.
template <auto Member, const auto &Rows>
constexpr Key<RecordOf<Member>> SectionKey(const char *Name) {
  using Inner = TypeOf<Member>;
  return {
      Name,
      [](const Json &V, const std::string &P, RecordOf<Member> &R) {
        ParseRecord<Inner>(V, P, Rows, R.*Member);
      },
      [](const RecordOf<Member> &R) -> OrderedJson { return DumpRecord<Inner>(R.*Member, Rows); }};
}

}  // namespace sim::boardfile
