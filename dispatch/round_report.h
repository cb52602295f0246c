#pragma once
// What went wrong in one dispatch round, collected from every step so that the closing report
// and the postmaster's error mail can name each problem with its reason.
#include <string>
#include <vector>

namespace orvex::dispatch {

struct RoundProblem {
  std::string job;     // file name of the job concerned, or empty for the round as a whole
  std::string reason;  // German, for the operator and the postmaster
};

struct RoundReport {
  std::vector<RoundProblem> problems;

  void add(std::string job, std::string reason) { problems.push_back({std::move(job), std::move(reason)}); }
  bool empty() const { return problems.empty(); }
};

}  // namespace orvex::dispatch
