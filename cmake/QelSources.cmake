# Every source file of the build, by the target it goes into. A new file is added here.

# qelcore: the engines, the rules and the oscillators
set(QEL_CORE_SOURCES
  engine/qelEngineServices.cpp
  engine/qelExportList.cpp
  engine/qelLibrary.cpp
  engine/qelPartialList.cpp
  engine/qelPatEngineClass.cpp
  engine/qelPatEngineConfirmed.cpp
  engine/qelPatEnginePending.cpp
  engine/qelPatEngineRetrieval.cpp
  engine/qelPatternIndex.cpp
  engine/qelPivotsClass.cpp
  engine/qelQuotesClass.cpp
  engine/qelScanCarry.cpp
  engine/qelcore.cpp
  rules/qelABCD.cpp
  rules/qelPartialPatterns.cpp
  rules/qelPotential.cpp
  rules/qelRatioTables.cpp
  rules/qelSharkFiveOh.cpp
  rules/qelTargets.cpp
  rules/qelXABCD.cpp
  oscillators/qelDornRSIClass.cpp
  oscillators/qelKRIClass.cpp
  oscillators/qelKRIIndicatorClass.cpp
  oscillators/qelOscillatorExports.cpp
  oscillators/qelSwingState.cpp)

# The platform layer: shared, then per system
set(QEL_PLATFORM_SOURCES
  platform/qelGfxClip.cpp
  platform/qelGfxRecording.cpp
  platform/qelGraphics.cpp
  platform/qelHeap.cpp)

set(QEL_PLATFORM_LINUX_SOURCES
  platform/qelDynLib.cpp
  platform/qelFileEvents.cpp
  platform/qelGfxCairo.cpp
  platform/qelProcess.cpp)

set(QEL_PLATFORM_WINDOWS_SOURCES
  platform/qelDynLibWin.cpp
  platform/qelGfxGdiplus.cpp)

# The study plug-in
set(QEL_PLUGIN_SOURCES
  plugin/qelBinding.cpp
  plugin/qelPatternDraw.cpp
  plugin/qelPatternRender.cpp
  plugin/qelPatternStudy.cpp
  plugin/qelPatternTransfer.cpp
  plugin/qelPlugin.cpp
  plugin/qelZoneLines.cpp
  studies/qelDornRSIStudy.cpp
  studies/qelKRIArrowsStudy.cpp
  studies/qelKRIStudy.cpp
  studies/qelOscStudy.cpp
  studies/qelRSIBandStudy.cpp
  studies/qelRSITolmStudy.cpp
  studies/qelStudyDecl.cpp
  studies/qelZorvinStudy.cpp)

# The host, in parts: each is a library of its own, and a part knows only the parts below it
# (io, then runtime and scan, then render; commands, the program, knows them all).
set(QEL_HOST_IO_SOURCES
  host/io/qelAtomicFile.cpp
  host/io/qelCsv.cpp
  host/io/qelInputFile.cpp
  host/io/qelJson.cpp
  host/io/qelMemoryBudget.cpp
  host/io/qelOutput.cpp
  host/io/qelPrices.cpp
  host/io/qelResample.cpp
  host/io/qelWatchFollow.cpp)

set(QEL_HOST_RUNTIME_SOURCES
  host/runtime/qelHost.cpp
  host/runtime/qelStudyInputs.cpp)

set(QEL_HOST_SCAN_SOURCES
  host/scan/qelOutcomes.cpp
  host/scan/qelScan.cpp
  host/scan/qelScanOutput.cpp
  host/scan/qelScanPool.cpp
  host/scan/qelScanWorkers.cpp
  host/scan/qelWatchAlert.cpp
  host/scan/qelWatchCommands.cpp
  host/scan/qelWatchWebhook.cpp
  host/scan/qelWorkerPool.cpp)

set(QEL_HOST_RENDER_SOURCES
  host/render/qelChartRenderer.cpp
  host/render/qelChartSession.cpp
  host/render/qelLabelLayout.cpp)

# The program: one file per subcommand (host/commands/commands.h says how they are wired)
set(QEL_COMMAND_SOURCES
  host/main.cpp
  host/commands/chart.cpp
  host/commands/common.cpp
  host/commands/demo.cpp
  host/commands/outcomes.cpp
  host/commands/progress.cpp
  host/commands/replay.cpp
  host/commands/report.cpp
  host/commands/scan.cpp
  host/commands/settings.cpp
  host/commands/studies.cpp
  host/commands/values.cpp
  host/commands/watch.cpp
  host/commands/watchState.cpp)

# Per system: Cairo loaded at first drawing on Linux; on Windows, the console and the watch's stand-in
set(QEL_PROGRAM_LINUX_SOURCES
  platform/qelCairoLazy.cpp)

set(QEL_PROGRAM_WINDOWS_SOURCES
  host/commands/watchWin.cpp
  platform/qelStdioWin.cpp)

# Tests: the shared support, then each folder's program
set(QEL_TEST_SUPPORT_SOURCES
  tests/support/testdata.cpp)

set(QEL_TEST_ENGINE_SOURCES
  tests/engine/test_audit_shark_realdata.cpp
  tests/engine/test_confirmed.cpp
  tests/engine/test_engine_api.cpp
  tests/engine/test_handle_table.cpp
  tests/engine/test_library.cpp
  tests/engine/test_pivots.cpp
  tests/engine/test_quotes.cpp
  tests/engine/test_recursive_lock.cpp
  tests/engine/test_replay.cpp
  tests/engine/test_retrieval.cpp
  tests/engine/test_secondary.cpp
  tests/engine/test_threads.cpp)

set(QEL_TEST_RULES_SOURCES
  tests/rules/test_abcd.cpp
  tests/rules/test_audit_shark_store.cpp
  tests/rules/test_partial_patterns.cpp
  tests/rules/test_potential.cpp
  tests/rules/test_ratio_tables.cpp
  tests/rules/test_rules_realdata.cpp
  tests/rules/test_shark_fiveoh.cpp
  tests/rules/test_targets.cpp
  tests/rules/test_xabcd.cpp)

set(QEL_TEST_OSCILLATORS_SOURCES
  tests/oscillators/test_engines.cpp
  tests/oscillators/test_oscillator_exports.cpp
  tests/oscillators/test_oscillators_realdata.cpp
  tests/oscillators/test_same_bar_updates.cpp
  tests/oscillators/test_series_rsi.cpp
  tests/oscillators/test_swing_state.cpp)

set(QEL_TEST_PLATFORM_SOURCES
  tests/platform/test_dynlib.cpp
  tests/platform/test_gfx_cairo.cpp
  tests/platform/test_graphics.cpp)

set(QEL_TEST_PLUGIN_SOURCES
  tests/plugin/test_binding.cpp
  tests/plugin/test_live.cpp
  tests/plugin/test_render.cpp
  tests/plugin/test_render_real.cpp
  tests/plugin/test_render_study.cpp
  tests/plugin/test_settings_table.cpp
  tests/plugin/test_study.cpp
  tests/plugin/test_study_contract.cpp
  tests/plugin/test_transfer.cpp
  tests/plugin/test_zone_lines.cpp)

set(QEL_TEST_STUDIES_SOURCES
  tests/studies/test_declarations.cpp
  tests/studies/test_kri_arrows.cpp
  tests/studies/test_missing_core.cpp
  tests/studies/test_oscillator_studies.cpp
  tests/studies/test_zorvin.cpp)

set(QEL_TEST_HOST_IO_SOURCES
  tests/host/io/ref_qelCsv.cpp
  tests/host/io/test_atomic_file.cpp
  tests/host/io/test_csv.cpp
  tests/host/io/test_csv_chunks.cpp
  tests/host/io/test_json.cpp
  tests/host/io/test_resample.cpp)

set(QEL_TEST_HOST_RUNTIME_SOURCES
  tests/host/runtime/test_plugin_load.cpp
  tests/host/runtime/test_runtime.cpp)

set(QEL_TEST_HOST_SCAN_SOURCES
  tests/host/scan/test_outcomes.cpp
  tests/host/scan/test_record.cpp
  tests/host/scan/test_scan_jobs.cpp
  tests/host/scan/test_scan_output.cpp
  tests/host/scan/test_scan_workers.cpp)

set(QEL_TEST_HOST_RENDER_SOURCES
  tests/host/render/test_chart_layout.cpp
  tests/host/render/test_chart_render.cpp
  tests/host/render/test_label_layout.cpp)

# The program as a user runs it, with the watch's follower and alerts
set(QEL_TEST_HOST_COMMANDS_SOURCES
  tests/host/commands/test_cli.cpp
  tests/host/commands/test_cli_range.cpp
  tests/host/commands/test_program_errors.cpp
  tests/host/commands/test_reading.cpp
  tests/host/commands/test_report.cpp
  tests/host/commands/test_run_outcomes.cpp
  tests/host/commands/test_values.cpp
  tests/host/commands/test_watch.cpp)

# The study plug-in the host runtime's tests load
set(QEL_TEST_PLUGIN_FIXTURE_SOURCES
  tests/host/runtime/plugin/qelTestStudies.cpp)

set(QEL_TEST_RELIABILITY_SOURCES
  tests/reliability/test_bad_inputs.cpp
  tests/reliability/test_hostile_files.cpp
  tests/reliability/test_resources.cpp
  tests/reliability/test_stress.cpp)

# Allocation failures: a program of its own, since it replaces operator new and wraps malloc
set(QEL_TEST_ALLOC_SOURCES
  tests/reliability/test_alloc_failure.cpp)

set(QEL_TEST_DIFFERENTIAL_SOURCES
  tests/differential/test_kri_sequences.cpp
  tests/differential/test_oscillator_traces.cpp
  tests/differential/test_rounding.cpp
  tests/differential/test_traces.cpp)

# Tests of the Windows forms
set(QEL_WINDOWS_TEST_SOURCES
  tests/windows/test_dlls.cpp
  tests/windows/test_gdiplus.cpp)

# Benchmarks, one program each
set(QEL_BENCH_SOURCES
  bench/bench_engine.cpp
  bench/bench_handles.cpp
  bench/bench_host.cpp
  bench/bench_memory.cpp
  bench/bench_oscillators.cpp
  bench/bench_outcomes.cpp
  bench/bench_reading.cpp)

# Python tests, one ctest each
set(QEL_PYTHON_TESTS
  python/tests/test_cluster.py
  python/tests/test_contract.py
  python/tests/test_engine.py
  python/tests/test_files.py
  python/tests/test_oscillators.py
  python/tests/test_outcomes.py
  python/tests/test_scan.py
  python/tests/test_venv.py)
