package net.quillmere.greeter;

// The library jar of the tiny game: the client calls it to show that its class path holds it.
public final class Greeter {
  private Greeter() {}

  public static String greet(String who) {
    return "hello from the library, " + who;
  }
}
