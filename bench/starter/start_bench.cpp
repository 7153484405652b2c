// The start of Tovrin's program beside a starter of the same job written in Python,
// both as processes started the same way (bench/support), in interleaved rounds.
//
// Ours is this program started with --start: it loads the configuration file as
// Tovrin does, expands the working folder, the environment, the program and its
// arguments, and starts the program (/bin/true) detached: Tovrin's work without its
// window and its waits. The peer is Debian's python3 (-I -S) running a script that
// reads the same file with its json module, expands "${NAME}" with the same rule for
// values that refer to themselves and "%NAME%" with re, sets the environment entries
// in the order of their names and starts the program with os.posix_spawn. On these
// configurations both give the same environment.
//
// The configurations:
//   env, N entries       N plain entries "E00000": "x" ... (1,000 to 100,000)
//   largest              4 MiB: 50,000 plain entries, 50,000 more whose values are a
//                        variable and a reference to one of the first ("${V00000}
//                        %A00000%"), and a program "/bin/true${PAD}" whose PAD holds
//                        160,000 references to an unknown variable, padded with
//                        white space to the largest size Tovrin reads
//   self reference       a program "/bin/true${SELF}" whose SELF refers to itself
//                        500,000 times (3.5 MB)
// Target: within the peer's time (ratio at most 1). At the end, the growth of our time
// from 10,000 to 100,000 entries is printed (at most 10 for a linear start).
//
// Tovrin itself, started on the largest configuration beside a configuration of 10
// entries, without a display: both run the same fixed waits (about 1.2 s), so the
// ratio shows what the size adds. Target: at most 2 (the largest within about a
// second more).
//
//   bench_starter [--rounds=N] [--filter=TEXT]
//   bench_starter --start FILE      one start (the child)

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>

#include "bench/support/comparison.h"
#include "bench/support/process.h"
#include "cutl/encoding.h"
#include "starter/document.h"
#include "starter/launch.h"
#include "starter/settings.h"
#include "tests/support/temp_folder.h"

namespace {

namespace bench = quillet::bench;

const char* const peer_script = R"(
import json, os, re, sys
path = os.path.abspath(sys.argv[1])
with open(path, encoding='utf-8') as file:
    config = json.load(file)
task = config['tasks']['main']
variables = {k: v for k, v in config.get('variables', {}).items() if k and isinstance(v, str)}
variables.setdefault('BASE_DIR', os.path.dirname(path))
template = re.compile(r'\$\{([^}]*)\}')
reference = re.compile(r'%([^%]+)%')
def bind(text, expanding=()):
    def value(match):
        name = match.group(1)
        if name in expanding:
            return ''
        found = variables.get(name, '')
        return bind(found, expanding + (name,)) if '${' in found else found
    return template.sub(value, text)
def expand(text, env):
    return reference.sub(lambda m: env.get(m.group(1), m.group(0)), bind(text))
env = dict(os.environ)
for name, value in sorted(task.get('env', {}).items()):
    if name and isinstance(value, str):
        env[name] = expand(value, env)
program = expand(task['executable'], env)
args = [a for a in (expand(a, env) for a in task.get('args', []) if isinstance(a, str) and a) if a]
os.posix_spawn(program, [program] + args, env)
)";

std::string number(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%05d", value);
  return text;
}

std::string configuration(const std::string& main_members, const std::string& variables = "{}") {
  return R"({"tasks": {"main": {"executable": "/bin/true")" + main_members + R"(}}, "variables": )" + variables + "}";
}

std::string plain_environment(int entries) {
  std::string env;
  for (int i = 0; i < entries; ++i) env += (i ? ", \"E" : "\"E") + number(i) + "\": \"x\"";
  return configuration(", \"env\": {" + env + "}");
}

std::string largest() {
  std::string env, variables;
  for (int i = 0; i < 50000; ++i) {
    env += "\"A" + number(i) + "\": \"x\", \"E" + number(i) + "\": \"${V" + number(i) + "}%A" + number(i) + "%\", ";
    variables += "\"V" + number(i) + "\": \"x\", ";
  }
  std::string pad;
  for (int i = 0; i < 160000; ++i) pad += "${NONE}";
  env.resize(env.size() - 2);
  std::string text = R"({"tasks": {"main": {"executable": "/bin/true${PAD}", "env": {)" + env +
                     R"(}}}, "variables": {)" + variables + R"("PAD": ")" + pad + "\"}}";
  if (text.size() > Tovrin::max_configuration_size) throw std::runtime_error("the largest configuration is too large");
  text.resize(Tovrin::max_configuration_size, ' ');
  return text;
}

std::string self_reference() {
  std::string value;
  for (int i = 0; i < 500000; ++i) value += "${SELF}";
  return R"({"tasks": {"main": {"executable": "/bin/true${SELF}"}}, "variables": {"SELF": ")" + value + "\"}}";
}

class StandardError : public Tovrin::FailureReporter {
 public:
  void report_failure(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
};

int start(const char* path) {
  StandardError failures;
  Tovrin::MainDocument document;
  if (!document.load(path, failures)) return 1;
  try {
    const std::u16string error = Tovrin::start_task(document.settings());
    if (error.empty()) return 0;
    failures.report_failure(cutl::encoding::to_utf8(error));
  } catch (const std::exception& e) {
    failures.report_failure(std::string("Cannot start the main task:\r\n") + e.what());
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--start") return start(argv[2]);
  // Tovrin and the started programs run without a display, as on a station's console.
  ::unsetenv("DISPLAY");

  quillet::testing::TempFolder folder;
  const std::string self = bench::self_program();
  bench::comparison comparison("the start of Tovrin's program against a starter in Python");
  auto add = [&](const std::string& name, const std::string& file) {
    comparison.add(
        name,
        [self, file] {
          return bench::sample_of(bench::run_process({self, "--start", file}), "our start");
        },
        [file] {
          return bench::sample_of(bench::run_process({STARTER_BENCH_PYTHON, "-I", "-S", "-c", peer_script, file}),
                                  "the Python starter");
        },
        1.0);
  };
  add("env, 1,000 entries", folder.write("env-1000.json", plain_environment(1000)));
  add("env, 10,000 entries", folder.write("env-10000.json", plain_environment(10000)));
  add("env, 100,000 entries (1.5 MB)", folder.write("env-100000.json", plain_environment(100000)));
  const std::string largest_file = folder.write("largest.json", largest());
  add("largest (4 MiB): 100,000 entries, variables, references", largest_file);
  add("a variable that refers to itself 500,000 times (3.5 MB)", folder.write("self.json", self_reference()));
  const std::string small_file = folder.write("small.json", plain_environment(10));
  comparison.add(
      "Tovrin: the largest configuration / one of 10 entries",
      [largest_file] {
        return bench::sample_of(bench::run_process({TOVRIN, largest_file}), "Tovrin, largest");
      },
      [small_file] {
        return bench::sample_of(bench::run_process({TOVRIN, small_file}), "Tovrin, small");
      },
      2.0);

  const int result = comparison.run(argc, argv, 5);
  const bench::comparison::outcome *ten = nullptr, *hundred = nullptr;
  for (const auto& o : comparison.outcomes()) {
    if (o.name == "env, 10,000 entries") ten = &o;
    if (o.name == "env, 100,000 entries (1.5 MB)") hundred = &o;
  }
  if (ten != nullptr && hundred != nullptr)
    std::printf("100,000 against 10,000 entries: ours %.1f times the time, the peer's %.1f (linear: at most 10)\n",
                hundred->ours / ten->ours, hundred->peer / ten->peer);
  return result;
}
