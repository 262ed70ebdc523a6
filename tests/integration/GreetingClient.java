// A Java game client for the provider's integration tests: connects the way every Java
// program does (a dual-stack IPv6 socket, the server's IPv4 address as ::ffff:a.b.c.d),
// reads the server's 5-byte greeting, sends "ping" and expects it back. Prints "ok".
import java.io.DataInputStream;
import java.io.OutputStream;
import java.net.Socket;
import java.nio.charset.StandardCharsets;

public class GreetingClient {
    public static void main(String[] args) throws Exception {
        try (Socket socket = new Socket(args[0], Integer.parseInt(args[1]))) {
            socket.setSoTimeout(10000);
            DataInputStream in = new DataInputStream(socket.getInputStream());
            byte[] greeting = new byte[5];
            in.readFully(greeting);
            OutputStream out = socket.getOutputStream();
            out.write("ping".getBytes(StandardCharsets.US_ASCII));
            out.flush();
            byte[] back = new byte[4];
            in.readFully(back);
            if (!new String(back, StandardCharsets.US_ASCII).equals("ping"))
                throw new IllegalStateException("echo differs");
        }
        System.out.println("ok");
    }
}
