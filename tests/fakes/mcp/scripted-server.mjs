#!/usr/bin/env node
// A scripted MCP server over stdio for the native client's tests, built on
// the protocol's own SDK. Behaviours are picked by arguments:
//   pages          tools/list answers three pages (cursors "p2", "p3")
//   page2-error    the second page is a JSON-RPC error
//   never-list     tools/list is never answered (its arrival goes to stderr)
//   silent         writes "Error: missing API key" to stderr, never answers
//   exit-after-ready  exits 300 ms after the first tools/list answer
//   stderr=N       writes N numbered lines to stderr at start
//   bad-utf8       writes an invalid UTF-8 line, then "after bad line"
//   pids=F         starts a detached (setsid) sleeper and writes
//                  "<own pid> <sleeper pid>" to F
//   starts=F       appends one line to F per start
// Tools: "cwd" answers the working folder, "echo" its "text" argument,
// "fail" a JSON-RPC error, "sleep" never answers.
import { spawn } from "node:child_process";
import { appendFileSync, writeFileSync } from "node:fs";
import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { CallToolRequestSchema, ListToolsRequestSchema, McpError } from "@modelcontextprotocol/sdk/types.js";

const args = process.argv.slice(2);
const has = (a) => args.includes(a);
const value = (k) => args.find((a) => a.startsWith(k + "="))?.slice(k.length + 1);

const lines = Number(value("stderr") ?? 0);
for (let i = 1; i <= lines; i++) process.stderr.write(`stderr line ${i}\n`);
if (has("bad-utf8")) {
  process.stderr.write(Buffer.from([0x62, 0x61, 0x64, 0x20, 0xff, 0xfe, 0x0a]));
  process.stderr.write("after bad line\n");
}
const pidFile = value("pids");
if (pidFile) {
  const sleeper = spawn("sleep", ["600"], { detached: true, stdio: "ignore" });
  writeFileSync(pidFile, `${process.pid} ${sleeper.pid}`);
}
const startFile = value("starts");
if (startFile) appendFileSync(startFile, "start\n");

if (has("silent")) {
  process.stderr.write("Error: missing API key\n");
  process.stdin.resume();
} else {
  const tool = (name) => ({ name, description: `tool ${name}`, inputSchema: { type: "object" } });
  const server = new Server({ name: "scripted", version: "1.0.0" }, { capabilities: { tools: {} } });
  let listed = false;
  server.setRequestHandler(ListToolsRequestSchema, async (req) => {
    if (has("never-list")) {
      process.stderr.write("tools/list received\n");
      return new Promise(() => {});
    }
    const cursor = req.params?.cursor;
    if (!listed && has("exit-after-ready")) setTimeout(() => process.exit(0), 300);
    listed = true;
    if (!has("pages")) return { tools: [tool("cwd"), tool("echo")] };
    if (cursor === undefined) return { tools: [tool("cwd"), tool("echo")], nextCursor: "p2" };
    if (cursor === "p2") {
      if (has("page2-error")) throw new McpError(-32603, "page two is broken");
      return { tools: [tool("second")], nextCursor: "p3" };
    }
    return { tools: [{ ...tool("third"), title: "Third", annotations: { readOnlyHint: true } }] };
  });
  server.setRequestHandler(CallToolRequestSchema, async (req) => {
    if (req.params.name === "cwd") return { content: [{ type: "text", text: process.cwd() }] };
    if (req.params.name === "fail") throw new McpError(-32000, "the tool broke");
    if (req.params.name === "sleep") return new Promise(() => {});
    if (req.params.name === "echo") return { content: [{ type: "text", text: String(req.params.arguments?.text) }] };
    return { content: [{ type: "text", text: "no such tool" }], isError: true };
  });
  await server.connect(new StdioServerTransport());
}
