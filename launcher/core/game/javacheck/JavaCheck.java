// Prints the version of the Java runtime that runs it, for the launcher's check of a profile's
// own Java.
public final class JavaCheck {
  private JavaCheck() {}

  public static void main(String[] arguments) {
    System.out.println("java.version=" + System.getProperty("java.version"));
  }
}
