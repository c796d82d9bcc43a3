// Prints the version and word size of the Java runtime that runs it, one "key=value" line each,
// for the launcher's check of a profile's own Java.
public final class JavaCheck {
  private JavaCheck() {}

  public static void main(String[] arguments) {
    for (String key : new String[] {"java.version", "sun.arch.data.model", "os.arch"}) {
      System.out.println(key + "=" + System.getProperty(key, ""));
    }
  }
}
