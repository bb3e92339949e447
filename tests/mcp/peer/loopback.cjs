// Preloaded into the MCP test server: every listening socket binds to
// 127.0.0.1 only, whatever address the server asks for, and the port the
// system chose is printed as "peer listening on 127.0.0.1:PORT" so a test can
// ask for port 0 and still find the server.
const net = require("node:net");

const listen = net.Server.prototype.listen;
net.Server.prototype.listen = function (...args) {
  const first = args[0];
  if (typeof first === "number" || typeof first === "string") {
    const callback = args.find((a) => typeof a === "function");
    args = [{ port: Number(first), host: "127.0.0.1" }];
    if (callback) args.push(callback);
  } else if (first && typeof first === "object" && "port" in first) {
    args[0] = { ...first, host: "127.0.0.1" };
  }
  this.once("listening", () => {
    const address = this.address();
    process.stderr.write(`peer listening on 127.0.0.1:${address.port}\n`);
  });
  return listen.apply(this, args);
};
