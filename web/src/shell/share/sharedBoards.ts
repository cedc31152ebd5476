/**
 * How a shared board reaches a workspace: the shared-item page is handed an installer, so it can
 * offer the install without loading the board host itself.
 */

/** File name → bytes; "board.json" must be among them. */
export type SharedBoardFiles = Record<string, Uint8Array>;

export interface SharedBoardInstaller {
  /** Writes the files into a new board folder of the workspace; answers the new board's key. */
  install(workspaceId: string, name: string, files: SharedBoardFiles): Promise<string | null>;
  /** Opens the boards pane of the workspace at the board. */
  openPane(workspaceId: string, key: string): void;
  /** Opens the board's review (a new board runs nothing before it is approved). */
  openReview(workspaceId: string, key: string): void;
}
