/*
 * Turns each trace line into timed, clipped text for a person to follow. OnLine holds availability
 * changes in a map by status and prints other kinds of line at once, after releasing what is held,
 * so that the output keeps the order of the trace. It then adds the events the summary recorded
 * from the same line, which is why the summary must take the line first. PrintAt puts the time in
 * front and Print does the cutting and writing. The caller has to call Flush after the last line,
 * or a final availability group stays unprinted.
 */
#include "sim/RunConsole.h"

#include <sstream>

#include "mapping/DataTypeNames.h"
#include "sim/RunText.h"

namespace vendor::tolvar_vesperine::healthservices::sim {

namespace {

// A missing member and one that is not a string both give an empty string, so callers can join the
// result to text without a check.
std::string StringMember(const Json& object, const char* key) {
    const Json* value = JsonReader::Member(object, key);
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// A data type as the trace gives it: the platform's name, or the number of a device-private type,
// which is named here from the device's own list.
std::string DataTypeMember(const Json& object, const char* key) {
    const Json* value = JsonReader::Member(object, key);
    if (value != nullptr && value->is_number_integer()) {
        return implementation::GetDataTypeName(
                static_cast<::aidl::vendor::tolvar_vesperine::healthservices::DataType>(
                        value->get<int32_t>()));
    }
    return StringMember(object, key);
}

// The members of a step's line other than the ones named, as "name value" pairs.
std::string Details(const Json& line, std::initializer_list<const char*> skip) {
    std::string text;
    for (const auto& [name, value] : line.items()) {
        bool skipped = false;
        for (const char* s : skip) skipped = skipped || name == s;
        if (skipped) continue;
        // Strings are added without quotes, other values as compact JSON. The replace handler puts
        // a substitute character for invalid UTF-8, where the default handler would throw and end
        // the report.
        text += " " + name + " " +
                (value.is_string() ? value.get<std::string>()
                                   : value.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    return text;
}

bool IsTrue(const Json& line, const char* key) {
    const Json* value = JsonReader::Member(line, key);
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

}  // namespace

RunConsole::RunConsole(FILE* out, size_t width) : out_(out), width_(width) {}

void RunConsole::OnLine(const Json& line, const RunSummary& summary, size_t first_new_event) {
    if (!line.is_object()) return;
    const Json* t = JsonReader::Member(line, "t_ms");
    const int64_t t_ms = t != nullptr && t->is_number() ? t->get<int64_t>() : 0;
    const std::string listener = StringMember(line, "listener");

    if (listener == "onAvailabilityUpdate") {
        // The window is measured from the first held change, not the latest. With changes at 0, 60
        // and 120 ms, the third is 120 ms after the first, so the first two are printed and a new
        // group starts at 120. A gap of exactly 100 ms still joins the group.
        if (pending_availability_ms_ >= 0 &&
            t_ms - pending_availability_ms_ > kAvailabilityGroupMs) {
            Flush();
        }
        if (pending_availability_ms_ < 0) pending_availability_ms_ = t_ms;
        const Json* updates = JsonReader::Member(line, "updates");
        if (updates == nullptr || !updates->is_array()) return;
        for (const Json& update : *updates) {
            if (!update.is_object() || update.empty()) continue;
            // Each update is an object wrapping its content in a member, so the value of its first
            // member is read whatever the key is called.
            const Json& availability = update.begin().value();
            if (!availability.is_object()) continue;
            std::string status = StringMember(availability, "dataTypeAvailabilityStatus");
            std::string what = DataTypeMember(availability, "dataType");
            // Without a data type status the update is taken as one about location, which has its
            // own status key and names no data type.
            if (status.empty()) {
                status = StringMember(availability, "locationAvailabilityStatus");
                what = "location";
            }
            pending_availability_[status].push_back(what);
        }
        // Returning here skips the Flush below, which would otherwise break up the group after
        // every line.
        return;
    }
    // Any other kind of line ends the group, even within the window, so held changes are printed
    // before what came after them.
    Flush();

    // The first key found decides how the line is told. A line that matches no branch, such as a
    // data update, prints nothing here but can still bring events below.
    if (JsonReader::Member(line, "scenario") != nullptr) {
        const Json* device_type = JsonReader::Member(line, "device_type");
        PrintAt(t_ms, "scenario \"" + StringMember(line, "scenario") + "\" on device type " +
                              (device_type != nullptr ? device_type->dump() : "?"));
    } else if (JsonReader::Member(line, "hub_connected") != nullptr) {
        PrintAt(t_ms, IsTrue(line, "hub_connected")
                              ? "the service connected to the context hub"
                              : "the service has not connected to the context hub");
    } else if (JsonReader::Member(line, "call") != nullptr) {
        std::string text = StringMember(line, "call") + (IsTrue(line, "ok") ? " ok" : " FAILED");
        text += Details(line, {"t_ms", "call", "ok", "call_ms"});
        // Only an answer slow enough to notice is worth a word.
        if (const Json* call_ms = JsonReader::Member(line, "call_ms");
            call_ms != nullptr && call_ms->is_number() && call_ms->get<double>() >= 100) {
            text += " (answered in " + call_ms->dump() + " ms)";
        }
        PrintAt(t_ms, text);
    } else if (JsonReader::Member(line, "fault") != nullptr) {
        PrintAt(t_ms, "fault " + StringMember(line, "fault") +
                              Details(line, {"t_ms", "fault", "ok"}) +
                              (IsTrue(line, "ok") ? "" : " (nothing to do)"));
    } else if (const Json* wait = JsonReader::Member(line, "wait_ms")) {
        PrintAt(t_ms, "wait " + wait->dump() + " ms");
    } else if (const Json* id = JsonReader::Member(line, "wait_for_flush")) {
        PrintAt(t_ms, "wait for flush " + id->dump() +
                              (IsTrue(line, "ok") ? ": done" : ": NOT completed in time"));
    } else if (listener == "onFlushCompleted") {
        const Json* id_value = JsonReader::Member(line, "id");
        const std::string id = id_value != nullptr ? id_value->dump() : "?";
        std::string text = "flush " + id + " completed";
        for (const RunSummary::Flush& flush : summary.flushes()) {
            // Both the completion time and the id must match, so a flush with the same id that
            // completed at another time is not picked. Ids are compared as text because `id` is
            // the JSON form of the member. A flush asked at 1200 ms and completed at 1450 ms adds
            // ", 250 ms after it was asked".
            if (flush.completed_ms && flush.completed_ms == t_ms && flush.id &&
                std::to_string(*flush.id) == id) {
                text += ", " + std::to_string(*flush.completed_ms - flush.asked_ms) +
                        " ms after it was asked";
                break;
            }
        }
        PrintAt(t_ms, text);
    } else if (const Json* error = JsonReader::Member(line, "error")) {
        PrintAt(t_ms, "error: " + (error->is_string() ? error->get<std::string>() : error->dump()));
    }

    // Goals, segments and the hub's connection, as the summary recorded them from this line.
    const auto& events = summary.events();
    // Starting at `first_new_event` keeps events of earlier lines from being printed again. They
    // carry their own time, which is used instead of the line's.
    for (size_t i = first_new_event; i < events.size(); ++i) {
        const RunSummary::Event& event = events[i];
        switch (event.kind) {
            case RunSummary::Event::Kind::kGoal:
                PrintAt(event.t_ms, event.label + " achieved");
                break;
            case RunSummary::Event::Kind::kSegment:
                PrintAt(event.t_ms, event.label + " started");
                break;
            case RunSummary::Event::Kind::kConnectionLost:
            case RunSummary::Event::Kind::kConnectionBack:
                PrintAt(event.t_ms, "hub " + event.label);
                break;
            case RunSummary::Event::Kind::kPause:
            case RunSummary::Event::Kind::kResume:
                break;  // the call's own line says it
        }
    }
}

void RunConsole::Flush() {
    // One line per status, in the map's sorted order, all stamped with the time of the group's
    // first change. With nothing held the loop prints nothing, so calling Flush at any time does
    // no harm.
    for (const auto& [status, types] : pending_availability_) {
        std::string text = "availability " + status + ":";
        for (size_t i = 0; i < types.size(); ++i) text += (i == 0 ? " " : ", ") + types[i];
        PrintAt(pending_availability_ms_, text);
    }
    pending_availability_.clear();
    // -1 marks that no group is open; the next availability line then sets the start time anew.
    pending_availability_ms_ = -1;
}

void RunConsole::Print(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    // A newline at the end of `text` does not produce an extra blank line, and empty text prints
    // nothing.
    while (std::getline(lines, line)) {
        const std::string clipped = Clip(line, width_) + "\n";
        std::fwrite(clipped.data(), 1, clipped.size(), out_);
    }
    // Flushed once per call, so the lines show up while the run goes on even when the stream is
    // buffered.
    std::fflush(out_);
}

void RunConsole::PrintAt(int64_t t_ms, const std::string& text) {
    char time[32];
    // 1234 ms becomes "1.23" padded to eight characters. The time counts towards the width at
    // which Print cuts, and only the first line of a text with several lines gets it.
    std::snprintf(time, sizeof(time), "%8.2f s  ", static_cast<double>(t_ms) / 1000.0);
    Print(time + text);
}

}  // namespace vendor::tolvar_vesperine::healthservices::sim
