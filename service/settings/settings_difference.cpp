#include "service/settings/settings_difference.h"

#include "service/settings/settings_table.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <map>
#include <utility>

namespace keldra {

namespace {

constexpr std::size_t MAX_VALUE = 200;
constexpr std::size_t MAX_SETTINGS = 40;

using Place = std::pair<std::string, std::string>;  // category and key
using Values = std::map<Place, std::string>;

std::string attribute(const tinyxml2::XMLElement& element, const char* name) {
    const char* const value = element.Attribute(name);
    return value ? value : "";
}

Values valuesOf(const NORVConfig& config) {
    Values values;
    const ScopedLock lock(config.mutex());
    const auto* const root = config.document().FirstChildElement("Document");
    if (!root) return values;
    for (const auto* group = root->FirstChildElement("Group"); group; group = group->NextSiblingElement("Group"))
        for (const auto* entry = group->FirstChildElement("P"); entry; entry = entry->NextSiblingElement("P"))
            values.try_emplace({attribute(*group, "Type"), attribute(*entry, "Name")}, attribute(*entry, "Value"));
    return values;
}

const Setting* settingAt(const Place& place) {
    const auto settings = settingsTable();
    const auto found = std::find_if(settings.begin(), settings.end(), [&place](const Setting& setting) {
        return place.first == setting.category && place.second == setting.key;
    });
    return found == settings.end() ? nullptr : &*found;
}

/// Also of what is in no table: a document may hold more than this version knows.
bool isSecret(const Place& place, const Setting* setting) {
    std::string name = place.second;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto holds = [&name](const char* part) { return name.find(part) != std::string::npos; };
    return (setting && setting->kind == SettingKind::SECRET) || holds("password") || holds("secret") || holds("token");
}

/// An address may carry a password: "http://user:password@host".
std::string withoutPasswords(std::string value) {
    for (std::size_t at = value.find("//"); at != std::string::npos; at = value.find("//", at + 2)) {
        const std::size_t host = value.find('@', at);
        if (host != std::string::npos && host < value.find('/', at + 2)) value.replace(at + 2, host - at - 2, "...");
    }
    return value;
}

std::string quoted(const std::string& text) {
    const std::string value = withoutPasswords(text);
    return '"' + (value.size() > MAX_VALUE ? value.substr(0, MAX_VALUE) + "..." : value) + '"';
}

std::string change(const Place& place, const std::string& before, const std::string& after) {
    const Setting* const setting = settingAt(place);
    const std::string name = setting ? setting->name : place.first + "." + place.second;
    return isSecret(place, setting) ? name + ": changed" : changeText(name, before, after);
}

}  // namespace

std::string changeText(const std::string& name, const std::string& before, const std::string& after) {
    return name + ": " + quoted(before) + " -> " + quoted(after);
}

std::string settingsDifference(const NORVConfig& before, const NORVConfig& after) {
    const Values was = valuesOf(before);
    const Values is = valuesOf(after);
    Values all = was;
    all.insert(is.begin(), is.end());
    std::string text;
    std::size_t count = 0;
    for (const auto& [place, any] : all) {
        const auto old = was.find(place);
        const auto now = is.find(place);
        const std::string from = old == was.end() ? "" : old->second;
        const std::string to = now == is.end() ? "" : now->second;
        if (from == to || ++count > MAX_SETTINGS) continue;
        text += (text.empty() ? "" : "; ") + change(place, from, to);
    }
    return count > MAX_SETTINGS ? text + "; ..." : text;
}

}  // namespace keldra
