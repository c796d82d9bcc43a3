package net.quillmere.client;

import java.io.File;
import java.io.IOException;
import java.lang.management.ManagementFactory;
import java.lang.reflect.Field;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.stream.Stream;

import net.quillmere.greeter.Greeter;

// The tiny game of the local services: everything it prints lets a test see what the launcher
// handed it. One line (or, when it is given its log configuration, one XML log event) per fact:
//   "arg <argument>"           each argument, in order
//   "jvm <option>"             each option the JVM was started with, in order
//   "classpath <class path>"   the class path it runs with
//   "natives directory <path>" its natives directory (java.library.path)
//   "runtime <name>"           "delivered" on the runtime of the local delivery service
//   "natives <relative path>"  each file below the natives directory (java.library.path)
//   "env <name>=<value>"       each environment variable whose name holds "JAVA"
//   "asset <text>"             the asset read through its virtual name under --assetsDir
//   "library <text>"           what the library jar's class answers
//   "(Session ID is <session>)"
// System properties ask for an end: "tinygame.exitCode" writes a crash report, prints the
// game's crash marker and exits with that code; "tinygame.fatal" makes the JVM die of a fatal
// error.
public final class Main {
  private static final String CRASH_MARKER = "#@!@# Game crashed! Crash report saved to: #@!@# ";
  private static final String VIRTUAL_ASSET = "quillmere/greeting.txt";
  private static boolean xmlEvents;

  private Main() {}

  private static void say(String level, String text) {
    if (xmlEvents) {
      System.out.print("<log4j:Event logger=\"tinygame\" timestamp=\"" + System.currentTimeMillis()
          + "\" level=\"" + level + "\" thread=\"main\">\n  <log4j:Message><![CDATA[" + text
          + "]]></log4j:Message>\n</log4j:Event>\n");
    } else {
      System.out.println(text);
    }
    System.out.flush();
  }

  private static String option(String[] args, String name) {
    for (int i = 0; i + 1 < args.length; i++) {
      if (args[i].equals(name)) {
        return args[i + 1];
      }
    }
    return null;
  }

  private static void listNatives() throws IOException {
    final String directory = System.getProperty("java.library.path", "");
    final Path root = Paths.get(directory);
    say("INFO", "natives directory " + directory);
    if (!Files.isDirectory(root)) {
      say("WARN", "natives missing " + directory);
      return;
    }
    final List<String> names = new ArrayList<>();
    try (Stream<Path> walk = Files.walk(root)) {
      walk.filter(Files::isRegularFile).forEach(p -> names.add(root.relativize(p).toString()));
    }
    names.sort(null);
    for (String name : names) {
      say("INFO", "natives " + name);
    }
  }

  private static void readAsset(String assetsDirectory) throws IOException {
    if (assetsDirectory == null) {
      say("WARN", "asset no --assetsDir");
      return;
    }
    final Path asset = Paths.get(assetsDirectory, VIRTUAL_ASSET);
    say("INFO", "asset " + new String(Files.readAllBytes(asset), StandardCharsets.UTF_8).trim());
  }

  private static void crash(String gameDirectory, int code) throws IOException {
    final File reports = new File(gameDirectory == null ? "." : gameDirectory, "crash-reports");
    reports.mkdirs();
    final File report = new File(reports, "crash-" + System.currentTimeMillis() + "-client.txt");
    final String text = "---- Tiny game crash report ----\n"
        + "Description: asked to crash\n\n"
        + "-- System Details --\n"
        + "\tJava Version: " + System.getProperty("java.version") + ", "
        + System.getProperty("java.vendor") + "\n";
    Files.write(report.toPath(), text.getBytes(StandardCharsets.UTF_8));
    say("ERROR", CRASH_MARKER + report.getAbsolutePath());
    System.exit(code);
  }

  // Writes to address 0 through the JVM's unsafe access, which the JVM reports as a fatal
  // error (with its error file) before it aborts.
  private static void dieOfFatalError() throws ReflectiveOperationException {
    final Class<?> unsafeClass = Class.forName("sun.misc.Unsafe");
    final Field field = unsafeClass.getDeclaredField("theUnsafe");
    field.setAccessible(true);
    final Object unsafe = field.get(null);
    unsafeClass.getMethod("putAddress", long.class, long.class).invoke(unsafe, 0L, 0L);
  }

  public static void main(String[] args) throws Exception {
    final String configuration = System.getProperty("log4j.configurationFile");
    xmlEvents = configuration != null && new File(configuration).isFile();
    for (String arg : args) {
      say("INFO", "arg " + arg);
    }
    for (String option : ManagementFactory.getRuntimeMXBean().getInputArguments()) {
      say("INFO", "jvm " + option);
    }
    say("INFO", "classpath " + System.getProperty("java.class.path"));
    say("INFO", "runtime " + System.getProperty("tinygame.runtime", "another"));
    listNatives();
    for (Map.Entry<String, String> variable : new TreeMap<>(System.getenv()).entrySet()) {
      if (variable.getKey().contains("JAVA")) {
        say("INFO", "env " + variable.getKey() + "=" + variable.getValue());
      }
    }
    readAsset(option(args, "--assetsDir"));
    say("WARN", "library " + Greeter.greet("client"));
    say("INFO", "(Session ID is " + option(args, "--session") + ")");
    final String exitCode = System.getProperty("tinygame.exitCode");
    if (exitCode != null) {
      crash(option(args, "--gameDir"), Integer.parseInt(exitCode));
    }
    if (Boolean.getBoolean("tinygame.fatal")) {
      dieOfFatalError();
    }
    say("INFO", "done");
  }
}
