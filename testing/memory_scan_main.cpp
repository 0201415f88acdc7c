// zuvavir-memory-scan: reads {"pid": N, "secrets": [{"name", "text"}, ...]}
// on standard input (a secret of raw bytes as {"name", "hex"}) and writes
// {"error", "traced", "bytesRead", "findings": [{"secret", "from", "to",
// "mapping", "locked", "address", "around"}, ...]} on standard output.
// The secrets come on a pipe, so none of them passes through a command line.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "memory/process_memory.hpp"

int main() {
  using nlohmann::json;
  using zuvavir::testing::Secret;
  const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  const json request = json::parse(input, nullptr, false);
  if (!request.is_object() || !request.contains("pid") || !request["pid"].is_number_integer() ||
      !request.contains("secrets") || !request["secrets"].is_array()) {
    std::cerr << "zuvavir-memory-scan: expected {\"pid\": N, \"secrets\": [{\"name\", \"text\"}]} on standard input\n";
    return 2;
  }
  std::vector<Secret> secrets;
  for (const json& secret : request["secrets"]) {
    std::string text = secret.value("text", "");
    const std::string hex = secret.value("hex", "");
    for (std::size_t at = 0; at + 1 < hex.size(); at += 2) {
      text += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
    }
    secrets.push_back({secret.value("name", ""), std::move(text)});
  }
  std::size_t bytes_read = 0;
  json findings = json::array();
  std::string error;
  bool traced = false;
  {
    zuvavir::testing::MemoryScan scan(request["pid"].get<pid_t>());
    for (const auto& finding : scan.find(secrets, bytes_read)) {
      findings.push_back({{"secret", finding.secret},
                          {"from", finding.from},
                          {"to", finding.to},
                          {"mapping", finding.mapping},
                          {"locked", finding.locked},
                          {"address", finding.address},
                          {"around", finding.around}});
    }
    error = scan.error();
    traced = scan.traced();
  }
  std::cout << json{{"error", error}, {"traced", traced}, {"bytesRead", bytes_read}, {"findings", findings}}.dump(
                   -1, ' ', false, json::error_handler_t::replace)
            << std::endl;
  return 0;
}
