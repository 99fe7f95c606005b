// src/scan_results.h: quorvel_scan.Results, the lazy sequence of a scan's texts: each record JSON
// made when it is asked for, from the match's small record, so that a search with many matches
// holds no text it has not handed out.
#pragma once

#include <memory>

#include "failure.h"
#include "scan_engine.h"

/// Makes the type (once per process) and adds it to `module` as "Results".
Status scan_results_register(PyObject* module);

/// A new Results object that takes over `outcome`.
Result<OwnedRef> scan_results_new(std::unique_ptr<ScanOutcome> outcome);
