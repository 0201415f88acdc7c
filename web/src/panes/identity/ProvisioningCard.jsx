import React, { useRef } from 'react';
import { BusyButton, PlusIcon, TrashIcon, besideRows, controlNamed, keepFocus, runOnEnter } from '../../widgets/index.js';
import { CopyField } from './CopyField.jsx';
import { IssuedTokenNotice } from './IssuedTokenNotice.jsx';
import { lastUsedText, tokenCountText, tokenTimeText } from './scimTokens.js';
import { provisioningLabel } from './setupGuides.js';

const text = (value) => (typeof value === 'string' ? value : '');
// Long names end in an ellipsis inside the table's width; the tooltip has them whole.
const nameCell = { maxWidth: 0, width: '100%', overflow: 'hidden', textOverflow: 'ellipsis' };

// The SCIM base address and the tokens the directory provisions with.
export function ProvisioningCard({
  provider,
  scimBaseUrl,
  tokens,
  issuedToken,
  onTokenDone,
  newTokenName,
  onNewTokenNameChange,
  generating,
  onGenerate,
  onRevoke,
  nameField,
  copyButton,
}) {
  const canGenerate = !generating && newTokenName.trim() !== '';
  const generateButton = useRef(null);
  return (
    <div className="card">
      <div className="cardhead" style={{ cursor: 'default' }}>
        <span className="fname">
          <PlusIcon size={16} />
          Provisioning (SCIM 2.0)
        </span>
        <div className="cardmeta">
          <span className={tokens.length > 0 ? 'chip ok' : 'chip'}>{tokenCountText(tokens.length)}</span>
        </div>
      </div>
      <div className="cardbody">
        <p className="panesub">
          Your directory creates, updates, and deactivates Zuvavir accounts automatically. A provisioned person
          gets an account and group membership immediately; they choose a master password the first time they sign
          in, which is when their vault is created.
        </p>
        <div className="policygrid" style={{ maxWidth: 640, marginBottom: 18 }}>
          <CopyField
            label={provisioningLabel(provider)}
            value={scimBaseUrl}
            hint="Paste this into your provider's provisioning configuration."
          />
        </div>
        {issuedToken !== null && (
          <IssuedTokenNotice
            token={issuedToken.token}
            onDone={() => {
              // Generate waits for a name: then the name field is where the next token starts.
              keepFocus(generateButton, nameField);
              onTokenDone();
            }}
            copyButton={copyButton}
          />
        )}
        {tokens.length > 0 && (
          <table className="table">
            <thead>
              <tr>
                <th>Name</th>
                <th style={{ width: 200 }}>Created</th>
                <th style={{ width: 200 }}>Last used</th>
                <th style={{ width: 120 }} />
              </tr>
            </thead>
            <tbody>
              {tokens.map((row, index) => (
                <tr key={typeof row.id === 'string' ? row.id : `#${index}`}>
                  <td style={nameCell} title={text(row.name)}>
                    {text(row.name)}
                  </td>
                  <td className="num">{tokenTimeText(row.createdAt)}</td>
                  <td className="num">{lastUsedText(row.lastUsedAt)}</td>
                  <td>
                    <button
                      type="button"
                      className="btn danger small"
                      onClick={(event) => {
                        // The row goes once the list is read again: the next row's Revoke, else the name field.
                        const tableRow = event.currentTarget.closest('tr');
                        keepFocus(besideRows(tableRow, (other) => controlNamed(other, 'Revoke')), nameField);
                        onRevoke(row);
                      }}
                    >
                      <TrashIcon size={14} />
                      Revoke
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
        <div className="addrow">
          <input
            ref={nameField}
            className="input"
            placeholder="Token name (e.g. Entra provisioning)"
            value={newTokenName}
            onChange={(event) => onNewTokenNameChange(event.target.value)}
            onKeyDown={runOnEnter(onGenerate, canGenerate)}
          />
          <BusyButton
            ref={generateButton}
            type="button"
            className="btn primary"
            disabled={newTokenName.trim() === ''}
            busy={generating}
            onClick={onGenerate}
          >
            <PlusIcon size={14} />
            Generate token
          </BusyButton>
        </div>
      </div>
    </div>
  );
}
