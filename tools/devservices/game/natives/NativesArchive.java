import java.io.FileOutputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.zip.ZipEntry;
import java.util.zip.ZipOutputStream;

// Writes the tiny game's natives jar: a library for the natives directory, the META-INF that a
// launcher leaves out, and an entry that would leave the directory ("../evil"), which it must
// skip. Run at build time with the jar's path.
public final class NativesArchive {
  private NativesArchive() {}

  private static void put(ZipOutputStream zip, String name, String text) throws IOException {
    zip.putNextEntry(new ZipEntry(name));
    zip.write(text.getBytes(StandardCharsets.UTF_8));
    zip.closeEntry();
  }

  public static void main(String[] args) throws IOException {
    try (ZipOutputStream zip = new ZipOutputStream(new FileOutputStream(args[0]))) {
      put(zip, "META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n");
      put(zip, "libtinygame.so", "the tiny game's native library stand-in\n");
      put(zip, "tinygame/sound.cfg", "volume=7\n");
      put(zip, "../evil", "outside the natives directory\n");
    }
  }
}
