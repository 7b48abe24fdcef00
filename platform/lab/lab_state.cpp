/*
 * Turns the changing state of a lab's controllers into JSON and back. LabStateJson and
 * ApplyLabState handle a whole lab and tie each entry to a controller by port, path, target and
 * LUN. The fields inside an entry belong to AddControllerState and ReadControllerState, which work
 * without an address so that state keyed in another way can use them too. Those two must agree on
 * the key names and on which keys may be absent.
 */
#include "platform/lab/lab_state.h"

#include <unordered_map>

namespace quarnell::lab {
namespace {

using nlohmann::json;

// A fraction such as 3.0 is not an integer to the JSON library and is refused. An unsigned value
// of 2^63 or more turns negative in the conversion and is refused as well.
bool IsCount(const json& j) { return j.is_number_integer() && j.get<std::int64_t>() >= 0; }

json ImageJson(const std::optional<LabImage>& image) {
  if (!image) return nullptr;
  return json{{"label", image->label}, {"sha256", image->sha256}, {"size", image->size}};
}

// Null is a valid value meaning no image and clears the target. On a refusal image keeps what it
// held, since it is assigned only after the checks on all three members.
bool ReadImage(const json& j, const std::string& path, std::optional<LabImage>& image, std::string& error) {
  if (j.is_null()) {
    image.reset();
    return true;
  }
  if (!j.is_object() || !j.contains("label") || !j["label"].is_string() || !j.contains("sha256") ||
      !j["sha256"].is_string() || !j.contains("size") || !IsCount(j["size"])) {
    error = path + ": expected null or an object with label, sha256 and size";
    return false;
  }
  image = LabImage{j["label"].get<std::string>(), j["sha256"].get<std::string>(), j["size"].get<std::uint64_t>()};
  return true;
}

// Machine is deduced as const or not, so the writer and the reader share this walk. Devices
// without a controller are skipped, which lets visitors dereference it unchecked.
template <typename Machine, typename F>
void ForEachController(Machine& machine, F visit) {
  for (auto& port : machine.ports)
    for (auto& bus : port.buses)
      for (auto& device : bus.devices)
        if (device.controller) visit(port, device);
}

}  // namespace

void AddControllerState(const LabController& c, json& entry) {
  entry["active"] = ImageJson(c.active);
  entry["pending"] = ImageJson(c.pending);
  entry["download_open"] = c.download.has_value();
  entry["commits"] = c.commits;
  entry["resets"] = c.resets;
  // The reader demands these two keys when download_open is true and ignores them when it is
  // false, so the flag and the keys must be written together.
  if (c.download) {
    entry["download_blocks"] = c.download->blockCount;
    entry["download_next"] = c.download->nextBlock;
  }
  // Zero stands for not being down and is left out; the reader takes a missing key as zero.
  if (c.downUntilMs != 0) entry["down_until_ms"] = c.downUntilMs;
}

json LabStateJson(const LabMachine& machine) {
  json controllers = json::array();
  ForEachController(machine, [&](const LabPort& port, const LabDevice& d) {
    json entry{{"port", port.number}, {"path_id", d.pathId}, {"target_id", d.targetId}, {"lun", d.lun}};
    AddControllerState(*d.controller, entry);
    controllers.push_back(std::move(entry));
  });
  return json{{"controllers", controllers}};
}

bool ReadControllerState(const json& e, const std::string& path, LabController& found, std::string& error) {
  auto number = [&](const char* key, std::uint64_t max, std::uint64_t& out) {
    if (!e.is_object() || !e.contains(key) || !IsCount(e[key]) || e[key].get<std::uint64_t>() > max) {
      error = path + "/" + key + ": expected a whole number from 0 to " + std::to_string(max);
      return false;
    }
    out = e[key].get<std::uint64_t>();
    return true;
  };
  std::uint64_t commits = 0, resets = 0;
  // The limit of 2^30 (1073741824) keeps both counts within an int for the casts at the end.
  if (!number("commits", 1u << 30, commits) || !number("resets", 1u << 30, resets)) return false;
  // Work goes on in a copy that replaces found only after the last check, so a malformed entry
  // changes nothing. Starting from found also keeps any member the entry does not carry.
  LabController c = found;
  if (!e.contains("active") || !ReadImage(e["active"], path + "/active", c.active, error)) {
    if (error.empty()) error = path + "/active: missing";
    return false;
  }
  if (!e.contains("pending") || !ReadImage(e["pending"], path + "/pending", c.pending, error)) {
    if (error.empty()) error = path + "/pending: missing";
    return false;
  }
  if (!e.contains("download_open") || !e["download_open"].is_boolean()) {
    error = path + "/download_open: expected true or false";
    return false;
  }
  // Closes a session the controller may already have, since a state with download_open false must
  // leave none behind.
  c.download.reset();
  if (e["download_open"].get<bool>()) {
    std::uint64_t blocks = 0, next = 0;
    // The block count has to fit one byte, hence 255; the next block is held as an int and may be
    // 256.
    if (!number("download_blocks", 255, blocks) || !number("download_next", 256, next)) return false;
    // The blocks themselves are not kept across runs: the session can be
    // cancelled or refused, never committed.
    c.download = LabDownload{static_cast<std::uint8_t>(blocks), static_cast<int>(next), true, 0, {}, {}};
  }
  c.downUntilMs = 0;
  if (e.contains("down_until_ms")) {
    std::uint64_t until = 0;
    if (!number("down_until_ms", std::uint64_t{1} << 53, until)) return false;
    c.downUntilMs = static_cast<std::int64_t>(until);
  }
  c.commits = static_cast<int>(commits);
  c.resets = static_cast<int>(resets);
  found = c;
  return true;
}

bool ApplyLabState(LabMachine& machine, const json& state, std::string& error) {
  if (!state.is_object() || !state.contains("controllers") || !state["controllers"].is_array()) {
    error = "/controllers: expected a list";
    return false;
  }
  const json& list = state["controllers"];
  // Each entry finds its controller by address in one look-up, so that a
  // state of many controllers loads in time linear in its size.
  std::unordered_map<std::uint32_t, LabController*> byAddress;
  // Packs an address into 32 bits, one byte for each part: port 2, path 1, target 5, LUN 0 gives
  // 0x02010500. A part above 255 would spill into its neighbour, which is why the entries' numbers
  // are limited to 255 before the look-up.
  auto key = [](std::uint64_t port, std::uint64_t pathId, std::uint64_t target, std::uint64_t lun) {
    return static_cast<std::uint32_t>(port << 24 | pathId << 16 | target << 8 | lun);
  };
  ForEachController(machine, [&](const LabPort& p, LabDevice& d) {
    // The map points into machine, so devices must not be added or moved while entries are
    // applied. Should two devices have the same address, emplace keeps the first.
    byAddress.emplace(key(static_cast<std::uint64_t>(p.number), d.pathId, d.targetId, d.lun), &*d.controller);
  });
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string path = "/controllers/" + std::to_string(i);
    const json& e = list[i];
    auto number = [&](const char* key, std::uint64_t max, std::uint64_t& out) {
      if (!e.is_object() || !e.contains(key) || !IsCount(e[key]) || e[key].get<std::uint64_t>() > max) {
        error = path + "/" + key + ": expected a whole number from 0 to " + std::to_string(max);
        return false;
      }
      out = e[key].get<std::uint64_t>();
      return true;
    };
    std::uint64_t port = 0, pathId = 0, target = 0, lun = 0;
    if (!number("port", 255, port) || !number("path_id", 255, pathId) || !number("target_id", 255, target) ||
        !number("lun", 255, lun))
      return false;
    const auto at = byAddress.find(key(port, pathId, target, lun));
    LabController* found = at != byAddress.end() ? at->second : nullptr;
    if (found == nullptr) {
      error = path + ": the lab has no controller at port " + std::to_string(port) + ", path " +
              std::to_string(pathId) + ", target " + std::to_string(target) + ", LUN " + std::to_string(lun);
      return false;
    }
    // Entries take effect one by one in list order, so when two name the same address the later
    // one stands.
    if (!ReadControllerState(e, path, *found, error)) return false;
  }
  return true;
}

}  // namespace quarnell::lab
